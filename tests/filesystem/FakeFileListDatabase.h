// A file-list database in memory for the file layer's tests: rows with their
// parent folders, alternates per row, and a record of what was asked.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/FileListDatabase.h"

namespace fakedb {

class TFakeFileListDatabase : public TFileListDatabase {
 public:
  struct TRow {
    tDatabaseRec Rec;
    WideString Parent;  // the handled path of the folder row ("" at the top)
  };
  std::vector<TRow> Rows;  // ID = position + 1
  std::map<int32_t, std::vector<WideString>> AlternatesOf;
  std::vector<WideString> FoldersAsked;    // handled paths given to FirstChildEntry
  std::vector<WideString> PathsRecorded;   // MakeSurePathExists: handled path
  std::vector<int32_t> VolumesRecorded;

  // A row Path (handled form, "/a/b") under Parent; present as a file of
  // Size on volumes 1 and 2 unless changed afterwards.
  tDatabaseRec& Add(const std::string& Path, const std::string& Parent, int64_t Size = 0) {
    TRow Row;
    Row.Rec.FileID = static_cast<int32_t>(Rows.size()) + 1;
    Row.Rec.PathName = Utf8ToWide(Path);
    Row.Parent = Utf8ToWide(Parent);
    for (int32_t V = 1; V <= 2; ++V) {
      Row.Rec.Vol(V).Flags = dbfRecorded | dbfExists;
      Row.Rec.Vol(V).FileSize = Size;
    }
    Rows.push_back(std::move(Row));
    return Rows.back().Rec;
  }

  int32_t FirstChildEntry(const WideString& FolderPath, bool PathIsHandled) override {
    WideString Folder = FolderPath;
    while (!Folder.empty() && Folder.back() == u'/') Folder.pop_back();
    if (!PathIsHandled) Folder = MakeHandledPath(Folder);
    if (Folder == u"/") Folder.clear();
    FoldersAsked.push_back(Folder);
    children_.clear();
    next_ = 0;
    open_ = true;
    if (!Folder.empty() &&
        std::none_of(Rows.begin(), Rows.end(), [&](const TRow& R) { return R.Rec.PathName == Folder; }))
      return -1;
    for (const TRow& R : Rows)
      if (R.Parent == Folder) children_.push_back(R.Rec.FileID);
    std::sort(children_.begin(), children_.end(), [&](int32_t A, int32_t B) {
      return Rows[static_cast<size_t>(A - 1)].Rec.PathName < Rows[static_cast<size_t>(B - 1)].Rec.PathName;
    });
    if (children_.empty()) return 0;
    next_ = 1;
    return children_[0];
  }
  bool NextChildEntry(int32_t& ID) override {
    if (!open_) throw EDBException("Cursor not active");
    if (next_ >= children_.size()) return false;
    ID = children_[next_++];
    return true;
  }
  bool ReadEntryByID(int32_t ID, tDatabaseRec& Rec) override {
    if (ID < 1 || ID > static_cast<int32_t>(Rows.size())) return false;
    Rec = Rows[static_cast<size_t>(ID - 1)].Rec;
    return true;
  }
  std::unique_ptr<TElWideStrings> GetAlternates(const tDatabaseRec& Rec, int32_t VolIdx, PInt64Array, PInt64Array,
                                                PInt64Array, PInt64Array, PInt64Array) override {
    if (Rec.FileID == 0) throw EDBException("GetAlternates: rec.FileID=0");
    auto List = std::make_unique<TElWideStrings>();
    for (const WideString& Name : AlternatesOf[Rec.FileID]) List->Add(Name);
    return List;
  }
  bool IsEmpty() override { return Rows.empty(); }
  bool ScanDatabase(int32_t VolIdx) override {
    return std::any_of(Rows.begin(), Rows.end(), [&](const TRow& R) {
      return (R.Rec.Vol(VolIdx).Flags & (dbfRecorded | dbfExists)) == (dbfRecorded | dbfExists);
    });
  }
  void MakeSurePathExists(const WideString& Path, int32_t VolIdx, int64_t& FileTime, bool PathIsHandled) override {
    PathsRecorded.push_back(PathIsHandled ? Path : MakeHandledPath(Path));
    VolumesRecorded.push_back(VolIdx);
  }

 private:
  std::vector<int32_t> children_;
  size_t next_ = 0;
  bool open_ = false;
};

}  // namespace fakedb
