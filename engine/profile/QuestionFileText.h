// The texts of the two sides of a per-file question, as the run hands them
// to ChooseInfo: the whole path, then the side ("Left", "Right" or nothing),
// the exact size and the date, each after a tab, so that the last three tabs
// part them even in a path with tabs. Empty when the side has no file.
#pragma once

#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/WideString.h"

inline WideString QuestionFileTextOfSide(const WideString& Path, const char16_t* Side, int64_t Size, int64_t Time) {
  if (Path.empty()) return WideString();
  std::string Bytes = SizeToTextOrUnknown(Size, true, 0);  // the exact count, grouped
  const size_t First = Bytes.find_first_not_of(' ');
  Bytes.erase(0, First == std::string::npos ? 0 : First);
  return DisplayPath(Path) + u"\t" + Side + u"\t" + Utf8ToWide(Bytes) + u"\t" +
         Utf8ToWide(FileTimeToText(Time, true, false));
}

// The side is the base that Path lies under.
inline WideString QuestionFileText(const WideString& Path, const WideString& LeftBase, const WideString& RightBase,
                                   int64_t Size, int64_t Time) {
  const auto Under = [&Path](const WideString& Base) { return !Base.empty() && Path.rfind(Base, 0) == 0; };
  return QuestionFileTextOfSide(Path, Under(LeftBase) ? u"Left" : Under(RightBase) ? u"Right" : u"", Size, Time);
}

// The path, side, size and date of a QuestionFileText; none when Text is not one.
inline std::vector<WideString> SplitQuestionFileText(const WideString& Text) {
  std::vector<WideString> Parts(4);
  size_t End = Text.size();
  for (size_t I = 3; I >= 1; --I) {
    const size_t Tab = End == 0 ? WideString::npos : Text.rfind(u'\t', End - 1);
    if (Tab == WideString::npos) return {};
    Parts[I] = Text.substr(Tab + 1, End - Tab - 1);
    End = Tab;
  }
  Parts[0] = Text.substr(0, End);
  return Parts;
}

// A QuestionFileText as one line of a message: "Side: path  size  date".
inline WideString QuestionFileLine(const WideString& Text) {
  const std::vector<WideString> Parts = SplitQuestionFileText(Text);
  if (Parts.empty()) return Text;
  return (Parts[1].empty() ? WideString() : Parts[1] + u": ") + Parts[0] + u"  " + Parts[2] + u"  " + Parts[3];
}
