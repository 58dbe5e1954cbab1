// The per-side name replacement rules (listing forward, copying in reverse)
// and the existence test of a path on either side.
#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"

WideString tSyncProfilePrep::UsableNameRule(bool IsRight) const {
  const WideString& Rule = IsRight ? ReplaceRight : ReplaceLeft;
  const size_t Pos = Rule.find(u'=');
  if (Pos == WideString::npos || Pos == 0) return WideString();
  // Neither direction may put a folder delimiter or NUL into a name: such a
  // rule would move files into another folder.
  const bool Unsafe = Rule.find(u'/') != WideString::npos || Rule.find(u'\0') != WideString::npos;
  if (Unsafe) {
    if (!nameRuleWarned_[IsRight] && RunLogOpen())
      (void)RunLog().WriteLn("Ignoring the name replacement rule " + WideToUtf8(Rule) +
                             ": a name may not contain \"/\".");
    nameRuleWarned_[IsRight] = true;
    return WideString();
  }
  return Rule;
}

void tSyncProfilePrep::ApplyNameReplacement(WideString& Dest, const WideString& Src, bool IsRight,
                                            bool SkipReplacement) const {
  Dest = Src;
  if (SkipReplacement) return;
  const WideString Rule = UsableNameRule(IsRight);
  if (!Rule.empty()) (void)ReplaceNamePrefix(Dest, Rule, true);
}

bool tSyncProfilePrep::PathExistsOnSide(const WideString& Path, bool IsLeft) {
  try {
    if (!(IsLeft ? LeftIsRemote : RightIsRemote)) return FileExistsW(Path);
    tNxFolderTraverse* T = IsLeft ? LeftTraverser.get() : RightTraverser.get();
    return T && T->FileExists(Path, false, 0);
  } catch (...) {
    return false;
  }
}

namespace {
bool Digits(const WideString& S, size_t From, size_t Count, int64_t& Value) {
  if (From + Count > S.size()) return false;
  Value = 0;
  for (size_t k = From; k < From + Count; ++k) {
    if (S[k] < u'0' || S[k] > u'9') return false;
    Value = Value * 10 + (S[k] - u'0');
  }
  return true;
}
WideString LowerAscii(WideString S) {
  for (auto& C : S)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return S;
}
}  // namespace

bool tSyncProfilePrep::RedundantEncodingName(const WideString& Name, WideString& NewName) {
  const WideString L = LowerAscii(Name);
  for (size_t p = 0; p + 29 <= L.size(); ++p) {
    if (L[p] != u'.' || L[p + 1] != u'd' || L[p + 10] != u'-' || L[p + 11] != u't' || L[p + 18] != u'.') continue;
    int64_t Date = 0, Time = 0;
    if (!Digits(L, p + 2, 8, Date) || !Digits(L, p + 12, 6, Time)) continue;
    const int64_t Month = Date / 100 % 100, Day = Date % 100;
    if (Date < 18000000 || Month < 1 || Month > 12 || Day < 1 || Day > 31) continue;
    if (Time / 10000 > 23 || Time / 100 % 100 > 59 || Time % 100 > 59) continue;
    const size_t XEnd = L.find(u'.', p + 19);
    if (XEnd == WideString::npos || XEnd + 1 >= L.size() || L[XEnd + 1] != u's') continue;
    size_t SEnd = XEnd + 2;
    while (SEnd < L.size() && L[SEnd] >= u'0' && L[SEnd] <= u'9') ++SEnd;
    if (SEnd == XEnd + 2 || SEnd >= L.size() || L[SEnd] != u'.' || L.size() - (XEnd + 1) < 10) continue;
    const WideString X = L.substr(p + 19, XEnd - (p + 19));
    const WideString Size = L.substr(XEnd + 2, SEnd - (XEnd + 2));
    const WideString R = L.substr(SEnd);
    WideString Ext = R.substr(R.rfind(u'.'));
    if (Ext == u".incomplete") return false;
    if (Ext != R && Ext.size() == 7 && Ext[1] >= u'0' && Ext[1] <= u'9' && Ext.compare(2, 5, u"crypt") == 0) {
      const WideString Before = R.substr(0, R.size() - Ext.size());
      Ext = Before.substr(Before.rfind(u'.')) + Ext;
    }
    if (Ext.find(u".zip") == WideString::npos || Ext == R) return false;
    for (const char16_t* Part : {u".n", u".k", u".o", u".i"})
      if (R.find(Part) != WideString::npos) return false;
    NewName = Name.substr(0, p + 19) + X + u".s" + Size + Ext;
    return true;
  }
  return false;
}

void tSyncProfilePrep::CheckRedundantEncodings(const WideString& FolderPath, DirType& Item,
                                               tNxFolderTraverse& Traverser) {
  WideString NewName;
  if (!RedundantEncodingName(Item.Name, NewName)) return;
  if (!RedundantEncodingsAsked) {
    RedundantEncodingsAsked = true;
    const WideString Question =
        u"Redundant encodings were found on the right-hand side. Would you like to rename files such as \r\n\r\n" +
        Item.Name + u"\r\n\r\nto\r\n\r\n" + NewName + u" ?";
    RedundantEncodingsRename = AskOrTakeUnattendedAnswer(this, WideToUtf8(Question), false, "No",
                                                         [&] { return UserDecision(Question, false, false, true, 0); });
  }
  if (!RedundantEncodingsRename) return;
  const WideString D(1, Traverser.PathDelimiter());
  try {
    if (Traverser.Move(FolderPath + D + Item.Name, FolderPath + D + NewName) == rrOK) Item.Name = NewName;
  } catch (const std::exception&) {
    // a traverser that cannot move leaves the name as it is
  }
}
