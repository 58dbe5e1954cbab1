// The main program's body: the switches served before any window, the
// login item of the scheduler program, paths beside the executable, the
// branding file, and the start-up order of the windowed program.
#pragma once

#include <string>
#include <vector>

// The program's whole run; returns the process exit status. Argv as main's.
// "--help" and "--version" print on standard output and end with 0, a
// mistyped switch ends with 2 (foundation/ProgramSwitches.h), before the
// display check.
int MainProgramBody(int Argc, char** Argv);
// The text of "--help": the switches and where the files are.
std::string MainProgramHelpText();
// The program's switches (ProcessParams), "/LEFT=", "/RIGHT=", and the
// scheduler's "/P", "/SHOW" and "/STOP".
bool IsMainProgramSwitch(const std::string& Param);

// "/UNINSTALL" or "/STOPTIMER" anywhere on the command line (any case), or
// "/AUTORUNON" or "/AUTORUNOFF" anywhere (exact case): served, true. Needs
// a QApplication only for the first two.
bool HandleCommandLineBeforeWindow();
// The exit status of what it served: 1 after a "/STOPTIMER" whose request a
// running scheduler did not take, else 0.
int CommandLineStatusBeforeWindow();
// Whether the command line is carried out without showing a window: the four
// switches of HandleCommandLineBeforeWindow, a shell word or "/CHANGE=" without
// a run list, "/RUNX=" with "/S", "/U" or "/M" (unless a run list asks in a
// window first: "/CHOOSESUBFOLDERS", "/ASKPASSWORDS", "/UPDATE"), or only the
// global account values. Without a display these run on Qt's offscreen
// platform; any other command line is refused with 2.
bool CommandLineRunsWithoutWindow();
// Whether the command line needs no widget at all: it runs without a window,
// is neither "/UNINSTALL" nor "/STOPTIMER", asks for none of the window's
// actions or questions ("/IMPORT=", "/INSTALLTIMER", "/AUTOSTART", "/UPDATE",
// "/CHOOSESUBFOLDERS", "/CHANGE=", ...), and no branding file stands beside
// the program. Without a display such a command line is carried out by a
// core application (QCoreApplication), which makes no window system.
bool CommandLineNeedsNoWidgets();
// Set at start when no display is named: no window can be shown, messages
// and questions go to the terminal.
extern bool WithoutDisplay;
// Whether HandleCommandLineBeforeWindow can serve the command line without a
// display (only the two login-item switches are present among the four).
bool CommandLineNeedsNoDisplay();

// The scheduler program's login item, on or off.
void AutoRunOn();
void AutoRunOff();
// Whether the scheduler program's login item exists (its autostart entry
// is there); false when no autostart folder is known.
bool SchedulerLoginItemExists();
// The scheduler program beside the executable ("Vespertask" in the same
// folder; inside a bundle its Resources/Vespertask.app). A missing program
// is written to standard error and the checkpoint log; the path is returned
// anyway.
std::string LocateSchedulerBundle();
std::string GetHelpFilePath();
// The folder of the executable + "RootManager".
std::string GetRootManagerPath();
// Where the branding file stands: "Halvory.brd" beside the executable (in
// a bundle, its resources folder).
std::string BrandingFilePath();
// The branding file beside the executable ("Halvory.brd"), loaded into
// BrandingForm when present (10 tries, 250 ms apart; the last failure is
// shown and the program runs unbranded).
void LoadBrandingFile();
// The same for the branding file Path.
void LoadBrandingFileAt(const std::string& Path);

// "/UNINSTALL": removes the login item and, when the user agrees, the saved
// settings, logs and databases; says what could not be removed.
void Uninstall();
// "/STOPTIMER": tells a running scheduler program to quit. True when it took
// the request or none runs; false (with a line on standard error) when one
// listens but did not take it.
bool StopScheduler();
// The files and folders "/UNINSTALL" removes when asked to, in order.
std::vector<std::string> UninstallTargets();
