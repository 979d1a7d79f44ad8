// Console messages. Formats are written in the source as UTF-8 and printed in the locale's
// encoding: unchanged for UTF-8 and the C/POSIX locale, converted for Shift-JIS and EUC-JP
// locales. Only the format is converted; arguments (paths from the command line) are already in
// the locale's encoding and pass unchanged. Every print is flushed.
#pragma once

#include <cstdarg>
#include <string>

#include "app/text_buffer.h"

enum class ConsoleEncoding { Unchanged, ShiftJis, EucJp };

// The console encoding for a locale codeset name as nl_langinfo(CODESET) gives it.
ConsoleEncoding ConsoleEncodingFor(const char* codeset);
void SetConsoleEncoding(ConsoleEncoding encoding);
ConsoleEncoding GetConsoleEncoding();
// Adopts the encoding of the current locale's codeset; called once after setlocale.
void SelectLocaleConsoleEncoding();

// Sends what ConsolePrint prints to standard error from now on: for a run whose picture is
// written to standard output, which the transcript would otherwise corrupt.
void MoveConsoleToStandardError();

// printf-like, to standard output (or standard error, see above) and to standard error.
void ConsolePrint(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
void ErrorPrint(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));

// Prints text (no formatting) to standard output, converted like a format.
void ConsoleWrite(const char* textUtf8);

// The bytes ConsolePrint would write for the format and arguments.
std::string ConsoleText(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
std::string ConsoleTextV(const char* formatUtf8, va_list arguments);

// Converts text in the locale's codeset to UTF-8 in place (for names handed to libraries that
// take UTF-8). Text is kept unchanged in UTF-8, C/POSIX locales or when it cannot be converted.
void LocaleTextToUtf8(TextBuffer& text);
