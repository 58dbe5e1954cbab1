// Translation lookup and language files. The table only grows: a load adds
// entries and a key keeps its first text. Lookups may run on any thread; a
// shared mutex keeps them apart from a load on the main thread.
#include "foundation/NxTranslate.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxScramble.h"
#include "foundation/UserIO.h"

// Loads texts from a language file and an optional list of extra lines, and answers lookups by
// key. LoadLanguageFile pulls lines through a LineSource into ProcessLine, which stores key=value
// lines in the table and hands lines with := to the translator callback. Either kind may continue
// on following lines, so the source travels along with the line. The callback has a mutex of its
// own and must be set before a load, or the := lines count as bad.
std::atomic<bool> ShowLocalizationErrors{true};

namespace {

struct AsciiNoCaseLess {
  bool operator()(const std::string& A, const std::string& B) const {
    const size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I) {
      unsigned char X = static_cast<unsigned char>(A[I]);
      unsigned char Y = static_cast<unsigned char>(B[I]);
      // Only ASCII letters are folded, so "btnOk" and "BTNOK" are one key while other bytes
      // compare by value. Unsigned bytes keep the order the same whether or not char is signed.
      if (X >= 'a' && X <= 'z') X -= 32;
      if (Y >= 'a' && Y <= 'z') Y -= 32;
      if (X != Y) return X < Y;
    }
    return A.size() < B.size();
  }
};

// The key index (sorted, case-ignoring) and the text list it points into.
// gTableMutex guards both and the loader state below.
std::shared_mutex gTableMutex;
std::map<std::string, size_t, AsciiNoCaseLess> gKeyIndex;
// Entries are only appended, so an index held in gKeyIndex stays right until both are cleared
// together.
std::vector<WideString> gTexts;

WideString gLanguageFile;
bool gLoadPictures = false;
bool gPictureFailure = false;
bool gUtf8Mode = false;

std::mutex gTranslatorMutex;
TFormLineTranslator gFormLineTranslator;

// Removes characters with codes up to 32 at both ends.
template <typename S>
S TrimControls(const S& Text) {
  // In a narrow string with signed char, a UTF-8 byte above 127 converts to a huge number, not one
  // below 32, so it is kept.
  size_t B = 0, E = Text.size();
  while (B < E && static_cast<uint32_t>(Text[B]) <= 32) ++B;
  while (E > B && static_cast<uint32_t>(Text[E - 1]) <= 32) --E;
  return Text.substr(B, E - B);
}

bool EndsWith(const WideString& S, const WideString& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// The lines of a language file or of the extra lines, one at a time.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // False at the end.
  virtual bool Next(WideString& Line) = 0;
};

// A file's bytes split at LF, CR and CR LF; every line unscrambled first for
// ".locr", then taken as Windows-1252 until a UTF-8 marker is met.
class FileLines : public LineSource {
 public:
  FileLines(std::string Bytes, bool Scrambled) : bytes_(std::move(Bytes)), scrambled_(Scrambled) {}

  bool Next(WideString& Line) override {
    if (pos_ >= bytes_.size()) return false;
    size_t End = pos_;
    while (End < bytes_.size() && bytes_[End] != '\n' && bytes_[End] != '\r') ++End;
    std::string Raw = bytes_.substr(pos_, End - pos_);
    pos_ = End;
    if (pos_ < bytes_.size()) {
      // CR LF counts as one line end: in "a\r\nb" the position goes from 1 over 2 to 3, and the
      // next line is "b". Without this step an empty line would come between them.
      if (bytes_[pos_] == '\r' && pos_ + 1 < bytes_.size() && bytes_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
    }
    if (scrambled_) Raw = UnscrambleString(Raw);
    bool Utf8;
    {
      std::unique_lock<std::shared_mutex> Lock(gTableMutex);
      // The mode changes before this line is converted, so the marker line itself and those after
      // it are read as UTF-8. The second marker is also an ordinary key=value line and goes on to
      // ProcessLine.
      if (Raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        Raw.erase(0, 3);
        gUtf8Mode = true;
      } else if (Raw == "UTF8='YES';") {
        gUtf8Mode = true;
      }
      Utf8 = gUtf8Mode;
    }
    Line = Utf8ToWide(Utf8 ? Raw : Cp1252ToUtf8(Raw));
    return true;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  bool scrambled_;
};

class ExtraLineSource : public LineSource {
 public:
  explicit ExtraLineSource(const std::vector<WideString>& Lines) : lines_(Lines) {}
  bool Next(WideString& Line) override {
    if (index_ >= lines_.size()) return false;
    Line = lines_[index_++];
    return true;
  }

 private:
  // Refers to the caller's list, which must outlive the source.
  const std::vector<WideString>& lines_;
  size_t index_ = 0;
};

// The text after the first "'" of Line, or the whole line when it has none.
WideString AfterFirstQuote(const WideString& Line) {
  const size_t Q = Line.find(u'\'');
  return Q == WideString::npos ? Line : Line.substr(Q + 1);
}

bool ApplyAssignment(WideString Line, LineSource& Source) {
  WideString Next;
  // The "+" is tested first, so a line is taken from the source only when one is due. The closing
  // quote goes too: X:='ab'+ followed by 'cd' becomes X:='abcd'. On the last line, with nothing to
  // join, the "+" stays.
  while (EndsWith(Line, u"+") && Source.Next(Next)) {
    Line.pop_back();
    if (EndsWith(Line, u"'")) Line.pop_back();
    Line += AfterFirstQuote(Next);
  }
  TFormLineTranslator Translator;
  {
    std::lock_guard<std::mutex> Lock(gTranslatorMutex);
    // The callback is copied and then called without the lock, so it may itself call
    // SetFormLineTranslator without a deadlock.
    Translator = gFormLineTranslator;
  }
  return Translator ? Translator(Line) : false;
}

// Processes one line; true when it is good.
bool ProcessLine(const WideString& Line, LineSource& Source) {
  // Must come before the search for "=", which ":=" contains as well; the key would then end in
  // ":" and be refused.
  if (Line.find(u":=") != WideString::npos) return ApplyAssignment(Line, Source);

  const size_t Eq = Line.find(u'=');
  if (Eq == WideString::npos || Eq == 0) return false;
  const WideString Key = TrimControls(Line.substr(0, Eq));
  if (!IsAllowedLanguageKey(Key)) return false;
  WideString Value = TrimControls(Line.substr(Eq + 1));

  WideString Next;
  // Example: K='ab'^M^J+ followed by 'cd'; joins to 'ab'^M^Jcd'; and the steps below make it ab, a
  // line break, cd.
  while (EndsWith(Value, u"+") && Source.Next(Next)) {
    Value.pop_back();
    Value += AfterFirstQuote(Next);
  }
  // The form with the quote goes first; the other way round, the quote that closed the piece would
  // stay in the text.
  ReplaceTextMatchCaseW(Value, u"'^M^J", u"\r\n");
  ReplaceTextMatchCaseW(Value, u"^M^J", u"\r\n");
  if (Value.size() > 1 && Value.back() == u';') Value.pop_back();
  if (Value.size() >= 2 && Value.front() == u'\'' && Value.back() == u'\'') {
    Value = Value.substr(1, Value.size() - 2);
  } else if (!Value.empty() && Value.front() == u'\'' && EndsWith(Value, u"'^M^J")) {
    Value.erase(Value.size() - 5, 1);
    Value.erase(0, 1);
  }

  const std::string Key8 = WideToUtf8(Key);
  // Taken only after the joining above, because FileLines::Next locks this same non-recursive
  // mutex. The duplicate test and the insertion share one lock.
  std::unique_lock<std::shared_mutex> Lock(gTableMutex);
  // A repeated key, also one differing only in case, keeps its first text and does not count as a
  // good line.
  if (gKeyIndex.count(Key8) != 0) return false;
  gTexts.push_back(Value);
  gKeyIndex.emplace(Key8, gTexts.size() - 1);
  return true;
}

void ShowLocalizationMessage(const std::string& Text, const std::string& Caption, TUserIcon Icon) {
  if (ShowLocalizationErrors) ShowMessageBoxW(Utf8ToWide(Text), Utf8ToWide(Caption), Icon);
}

}  // namespace

bool IsAllowedLanguageKey(const WideString& Key) {
  for (char16_t C : Key) {
    // Only ASCII passes, which fits the ASCII-only case folding of the key index.
    const bool Ok = (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') ||
                    (C >= u'0' && C <= u'9') || C == u'.' || C == u'_' || C == u'[' || C == u']';
    if (!Ok) return false;
  }
  return true;
}

WideString GetLocalizedText(const std::string& Key, const std::string& Default) {
  const std::string Trimmed = TrimControls(Key);
  {
    std::shared_lock<std::shared_mutex> Lock(gTableMutex);
    const auto It = gKeyIndex.find(Trimmed);
    // Returned as a copy made under the lock, since a later load may move the texts in memory.
    if (It != gKeyIndex.end() && It->second < gTexts.size()) return gTexts[It->second];
  }
  return Utf8ToWide(Default);
}

bool LoadLanguageFile(const WideString& FileName, const std::vector<WideString>* ExtraLines,
                      bool LoadPictures) {
  {
    std::unique_lock<std::shared_mutex> Lock(gTableMutex);
    // Set before the first line is read, so that the translator callback sees this load's values
    // and an earlier picture failure does not count against it.
    gLoadPictures = LoadPictures;
    gPictureFailure = false;
    gLanguageFile = FileName;
  }
  const bool Scrambled = FileName.find(u".locr") != WideString::npos;

  std::unique_ptr<FileLines> File;
  if (!FileName.empty()) {
    std::ifstream In(WideToUtf8(FileName), std::ios::binary);
    // A file that cannot be opened fails without a message, and the extra lines are not read
    // either.
    if (!In) return false;
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (In.bad()) {
      ShowLocalizationMessage("Could not read " + WideToUtf8(FileName), "Localization Error",
                              TUserIcon::Warning);
      return false;
    }
    File = std::make_unique<FileLines>(std::move(Bytes), Scrambled);
  }

  int GoodLines = 0;
  try {
    WideString Line;
    if (File)
      while (File->Next(Line))
        if (ProcessLine(Line, *File)) ++GoodLines;
    if (ExtraLines) {
      ExtraLineSource Extra(*ExtraLines);
      while (Extra.Next(Line))
        if (ProcessLine(Line, Extra)) ++GoodLines;
    }
  } catch (const std::exception& E) {
    // Entries stored before the exception stay in the table.
    ShowLocalizationMessage(E.what(), "", TUserIcon::Warning);
    return false;
  }

  const bool PictureFailed = LanguagePictureFailure();
  // At least 11 good lines are needed, file and extra lines together. A picture failure reported
  // during the load spoils the result whatever the count.
  const bool Result = GoodLines > 10 && !PictureFailed;
  if (!Result)
    ShowLocalizationMessage("Localization failed, GoodLines=" + std::to_string(GoodLines) +
                                ", BitmapError=" + (PictureFailed ? "1" : "0"),
                            "", TUserIcon::None);
  return Result;
}

void SetFormLineTranslator(TFormLineTranslator Translator) {
  std::lock_guard<std::mutex> Lock(gTranslatorMutex);
  gFormLineTranslator = std::move(Translator);
}

WideString LanguageFileName() {
  std::shared_lock<std::shared_mutex> Lock(gTableMutex);
  return gLanguageFile;
}

bool LanguageLoadPictures() {
  std::shared_lock<std::shared_mutex> Lock(gTableMutex);
  return gLoadPictures;
}

void SetLanguagePictureFailure() {
  std::unique_lock<std::shared_mutex> Lock(gTableMutex);
  gPictureFailure = true;
}

bool LanguagePictureFailure() {
  std::shared_lock<std::shared_mutex> Lock(gTableMutex);
  return gPictureFailure;
}

bool LanguageUtf8Mode() {
  std::shared_lock<std::shared_mutex> Lock(gTableMutex);
  return gUtf8Mode;
}

void ResetLanguageTablesForTesting() {
  // The translator callback and ShowLocalizationErrors are left as they are.
  std::unique_lock<std::shared_mutex> Lock(gTableMutex);
  gKeyIndex.clear();
  gTexts.clear();
  gLanguageFile.clear();
  gLoadPictures = false;
  gPictureFailure = false;
  gUtf8Mode = false;
}

TStandardButtonCaptions StandardButtonCaptions() {
  auto NoAmp = [](WideString S) {
    // Removes the accelerator marks: "&Yes" becomes "Yes".
    std::erase(S, u'&');
    return S;
  };
  TStandardButtonCaptions C;
  C.OK = NoAmp(txtOK());
  C.Cancel = NoAmp(txtCancel());
  C.Yes = NoAmp(txtYes());
  C.No = NoAmp(txtNo());
  C.Close = NoAmp(txtClose());
  // Abort has no text of its own and shows the one for Cancel.
  C.Abort = C.Cancel;
  return C;
}
