// Console messages and their language.
//
// The messages are written in the source in English. In Japanese locales (an LC_MESSAGES locale
// named ja or ja_*) they come from the Japanese message catalog, which holds the program's
// classic Japanese transcript; every other locale gets the English text, which is ASCII.
//
// Formats are written in the source as UTF-8 and printed in the locale's encoding: unchanged for UTF-8 and the C/POSIX locale, converted for Shift-JIS and EUC-JP
// locales. Only the format is converted; arguments (paths from the command line) are already in
// the locale's encoding and pass unchanged. Every print is flushed.
#pragma once

#include <cstdarg>
#include <string>

#include "app/text_buffer.h"
#include "imaging/error_report.h"
#include "imaging/printable_name.h"

enum class ConsoleEncoding { Unchanged, ShiftJis, EucJp };

// The console encoding for a locale codeset name as nl_langinfo(CODESET) gives it.
ConsoleEncoding ConsoleEncodingFor(const char* codeset);
void SetConsoleEncoding(ConsoleEncoding encoding);
ConsoleEncoding GetConsoleEncoding();
// Adopts the encoding of the current locale's codeset; called once after setlocale.
void SelectLocaleConsoleEncoding();

enum class MessageLanguage { English, Japanese };

// The language for a locale name as setlocale(LC_MESSAGES, nullptr) gives it.
MessageLanguage MessageLanguageFor(const char* localeName);
void SetMessageLanguage(MessageLanguage language);
MessageLanguage GetMessageLanguage();
inline bool JapaneseMessages() { return GetMessageLanguage() == MessageLanguage::Japanese; }
// Adopts the language of the current locale and, for Japanese, binds the message catalog found
// next to the program (a build tree's locale/ folder, or ../share/locale beside bin/) or in the
// folder it was installed to. Called once after setlocale.
void SelectLocaleMessages();

// The message in the language in force, as UTF-8: the catalog's translation in Japanese, the
// English text itself otherwise.
const char* Tr(const char* english) __attribute__((format_arg(1)));
// N_, which marks a message kept in a table for the catalog, is in imaging/error_report.h.

// One line on standard error, "framesheet: SUBJECT: reason", for a failure or a warning; the
// subject is the path or the option concerned, shown escaped (PrintableName). The reason is formatted like ConsolePrint.
void ReportProblem(const char* subject, const char* reasonFormat, ...) __attribute__((format(printf, 2, 3)));
// The same without a subject: "framesheet: reason".
void ReportProgramProblem(const char* reasonFormat, ...) __attribute__((format(printf, 1, 2)));

// Sends what ConsolePrint prints to standard error from now on: for a run whose picture is
// written to standard output, which the transcript would otherwise corrupt.
void MoveConsoleToStandardError();

// From now on ConsolePrint prints nothing: a run given -quiet keeps its progress to itself. The
// transcript's failure lines still print, through ConsoleFailure.
void QuietenConsole();

// printf-like, to standard output (or standard error, see above). Failures go to standard error
// through ErrorPrint, whose formats are converted like these once an encoding is set.
void ConsolePrint(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
// ConsolePrint for a line of the transcript that tells a failure: printed in a quiet run too.
void ConsoleFailure(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));

// Prints text (no formatting) to standard output, converted like a format.
void ConsoleWrite(const char* textUtf8);
// True when a write of the transcript to standard output failed (a full disk, an I/O error; not
// a reader that went away): the run's pictures are made, but its status tells the failure.
bool TranscriptWriteFailed();

// The bytes ConsolePrint would write for the format and arguments.
std::string ConsoleText(const char* formatUtf8, ...) __attribute__((format(printf, 1, 2)));
std::string ConsoleTextV(const char* formatUtf8, va_list arguments);

// Converts text in the locale's codeset to UTF-8 in place (for names handed to libraries that
// take UTF-8). Text is kept unchanged in UTF-8, C/POSIX locales or when it cannot be converted.
void LocaleTextToUtf8(TextBuffer& text);
