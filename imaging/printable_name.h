// Names (paths, file names) as they may be shown on a terminal or in a log: a name is bytes
// that anyone who can make a file chose, and a control character in it would move the cursor,
// retitle or recolour the terminal, or split a line. The name itself is never changed; only the
// text shown is.
#pragma once

#include <string>
#include <string_view>

// How the bytes of names are read: as UTF-8 (UTF-8 and C/POSIX locales), or in a Japanese
// multibyte encoding (Shift-JIS, EUC-JP), whose bytes from 0x80 on are parts of characters.
enum class NameBytes { Utf8, JapaneseMultiByte };

// The rule in force for the process; UTF-8 until set. May be read from any thread.
void SetNameBytes(NameBytes rule);
NameBytes GetNameBytes();

// The name with every control character escaped: \a \b \t \n \v \f \r and \e by their letters,
// other C0 controls and DEL as \xNN, a backslash as \\. Under the UTF-8 rule also every byte
// that is not part of well-formed UTF-8, and the C1 controls U+0080 to U+009F, as \xNN a byte
// (a lone 0x9B, which many terminals take as the start of a control sequence, shows as \x9b).
// Well-formed text passes unchanged.
std::string PrintableName(std::string_view name, NameBytes rule);
inline std::string PrintableName(std::string_view name) { return PrintableName(name, GetNameBytes()); }
