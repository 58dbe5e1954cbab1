// Markup escapes, line-break conversions and the environment-variable lookup
// with the configured temporary folder and NAME=value command-line overrides;
// also the start-up and shut-down of the string utilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WideString.h"

// The first Max bytes of S, shortened so that no UTF-8 character is cut.
std::string CutUtf8(const std::string& S, size_t Max);

// ---- Markup -------------------------------------------------------------------

// "&" "<" ">" "'" and the double quote become entities (never escaped twice);
// then each CR LF becomes one ";", and each remaining CR or LF a ";", so the
// result is always one line.
std::string EscapeXml(const std::string& S);
// EscapeXml of the wide text, returned UTF-8-encoded.
std::string EscapeXmlW(const WideString& S);

// <a href="Target">Text</a>; the link text stands for an empty target.
// Nothing is escaped.
std::string HtmlLink(const std::string& Text, const std::string& Target);
WideString HtmlLinkW(const WideString& Text, const WideString& Target);

// "<br>" inserted before every LF (the LF stays).
std::string NewLinesToBR(const std::string& S);
WideString NewLinesToBRW(const WideString& S);

// Every double quote character doubled.
std::string DoubleQuotes(const std::string& S);
WideString DoubleQuotesW(const WideString& S);

// The text without any "&".
std::string StripAmpersands(const std::string& S);

// ---- Line breaks (exact matching) ---------------------------------------------

// A CR inserted before every LF, also before an LF that already follows a CR.
std::string LFToCRLF(const std::string& S);
WideString LFToCRLFW(const WideString& S);
// Every CR LF becomes ",".
std::string LinesToCommas(const std::string& S);
WideString LinesToCommasW(const WideString& S);
// Every "," becomes CR LF.
std::string CommasToLines(const std::string& S);
WideString CommasToLinesW(const WideString& S);
// Every CR LF becomes CR (or LF) in place, in one pass from left to right (a
// CR or LF written is not paired again: CR LF LF gives CR LF); true when
// something was replaced.
bool CRLFToCR(std::string& S);
bool CRLFToCRW(WideString& S);
bool CRLFToLF(std::string& S);
bool CRLFToLFW(WideString& S);

// ---- Command line and environment ---------------------------------------------

// Records the program's command line (argv[0] is the program path) for the
// NAME=value overrides and for every other reader of the command line. Call
// it at start-up; until it is called the command line of /proc/self/cmdline
// is used. SetCommandLine makes argv[0] an absolute path (a bare name found
// on PATH becomes the running program's own path). Any thread may call these; a mutex guards the stored line.
void SetCommandLine(int Argc, const char* const* Argv);
void SetCommandLineArgs(const std::vector<std::string>& ProgramAndParams);
// The program path (the first command-line item), or "" when unknown.
std::string CommandLineProgram();
// The folder of the program path, ending in "/" ("./" for a bare name).
std::string CommandLineProgramFolder();
// The command-line parameters after the program path, in order.
std::vector<std::string> CommandLineParams();

// The value of an environment variable, "" when it is not set:
//  1. "TEMP", "TMP", "tmp", "temp" (these four spellings only) give the
//     configured temporary folder while it is not empty;
//  2. else the first command-line parameter NAME=value (NAME compared ignoring
//     a–z case) gives its value, at most 255 bytes (never cut inside a UTF-8
//     character), also when it is empty;
//  3. else the process environment (exact name);
//  4. when that is empty and NAME upper-cased is "TMP" or "TEMP": the
//     environment's TEMP, else TMP, else TMPDIR, else "/tmp/", always ending
//     in "/".
// An empty Name gives "".
std::string GetEnvironmentVar(const std::string& Name);
// GetEnvironmentVar of the name in UTF-8.
std::string GetEnvironmentVarW(const WideString& Name);

// The process-wide configured temporary folder (empty at load). Written at
// start-up, by the settings loader and by the settings dialog; any thread may
// read it; a mutex guards it.
WideString ConfiguredTempFolder();
void SetConfiguredTempFolder(const WideString& Folder);

// Start-up of the string utilities: sets the configured temporary folder to
// GetEnvironmentVar("TEMP"), between the checkpoint texts
// "NxAnsiStringUtils.ini" and "NxAnsiStringUtils.ini done". Shut-down clears it.
void NxAnsiStringUtilsStartup();
void NxAnsiStringUtilsShutdown();
