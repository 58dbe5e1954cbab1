// TFFoldersForDeletedFiles and the check of a folder for deleted files.
#include "gui/settings/FoldersForDeletedFiles.h"

#include <QGridLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/main/DialogSnapshot.h"
#include "gui/settings/DialogParts.h"
#include "gui/settings/TarvAbout.h"

namespace {

// Takes the length from the QString instead of looking for a terminator, so a null character
// inside the text does not cut it short.
WideString W(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

}  // namespace

WideString DeletedFilesFolderProblem(const WideString& Folder, const WideString& BasePath) {
  // The order matters: the test for empty comes before Folder[0] is read, and remote paths are let
  // through before the next line, which refuses whatever does not start with a slash.
  if (Folder.empty() || Folder[0] == u'$' || Folder[0] == u'%' || IsRemotePath(Folder)) return {};
  if (Folder[0] != u'/') return u"The folder for deleted files must be an absolute path: " + Folder;
  // Without an absolute local base there is nothing to compare the folder with, so it is accepted.
  if (BasePath.empty() || BasePath[0] != u'/') return {};
  WideString Base = BasePath, Inside = Folder;
  // Closing slashes make the comparison work on whole path components. With base "/data/a", folder
  // "/data/ab" becomes "/data/ab/" and is accepted, while "/data/a/old" is refused. The base
  // folder itself is refused too, as both then read "/data/a/".
  if (Base.back() != u'/') Base += u'/';
  if (Inside.back() != u'/') Inside += u'/';
  if (Inside.compare(0, Base.size(), Base) == 0)
    return u"The folder for deleted files must not lie inside the base folder of its side, or the next run "
           u"would synchronize it: " + Folder;
  return {};
}

TFFoldersForDeletedFiles::TFFoldersForDeletedFiles(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FFoldersForDeletedFiles"));
  setWindowTitle(QStringLiteral("Folders For Deleted Files"));
  setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(MakeLabel(this, "Label1", QStringLiteral("Folders For Deleted Files:")));
  auto* Grid = new QGridLayout;
  int Row = 0;
  // The tuples hold the addresses of the member pointers, so one loop body creates and stores the
  // controls of both sides, left in row 0 and right in row 1.
  for (auto [Edit, Button, Side, EditName, ButtonName] :
       {std::tuple{&edDeletedFilesFolderL, &btDeletedFilesFolderL, "L:", "edDeletedFilesFolderL", "btDeletedFilesFolderL"},
        std::tuple{&edDeletedFilesFolderR, &btDeletedFilesFolderR, "R:", "edDeletedFilesFolderR", "btDeletedFilesFolderR"}}) {
    *Edit = new QLineEdit(this);
    (*Edit)->setObjectName(QString::fromLatin1(EditName));
    (*Edit)->setMinimumWidth(360);
    *Button = MakeButton(this, ButtonName, QStringLiteral("Browse..."));
    Grid->addWidget(MakeLabel(this, Row == 0 ? "Label2" : "Label3", QString::fromLatin1(Side)), Row, 0);
    Grid->addWidget(*Edit, Row, 1);
    Grid->addWidget(*Button, Row, 2);
    // A copy of this row's pointer for the lambda, which runs long after the loop variables are
    // gone.
    QLineEdit* Target = *Edit;
    connect(*Button, &QPushButton::clicked, this, [this, Target] {
      WideString Folder;
      if (BrowseForFolder(this, W(Target->text()), u"Please choose folder where deleted files should be moved:", Folder))
        Target->setText(Q(Folder));
      activateWindow();
    });
    ++Row;
  }
  Layout->addLayout(Grid);
  Layout->addWidget(MakeLabel(this, "Label4",
                              QStringLiteral("Each folder must lie outside the base folder of its side. For FTP, SSH "
                                             "or WebDAV servers, please\nspecify absolute paths starting with a slash "
                                             "(/).")));
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  btCancel = MakeButton(this, "btCancel", QStringLiteral("Cancel"));
  connect(btOK, &QPushButton::clicked, this, &TFFoldersForDeletedFiles::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
}

void TFFoldersForDeletedFiles::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (!Event->spontaneous()) edDeletedFilesFolderL->setFocus();
}

int TFFoldersForDeletedFiles::exec() {
  // Names the base class explicitly: a plain exec() inside the lambda would call this override
  // again without end.
  return ExecRestoringOnCancel(this, [this] { return TNxDialog::exec(); });
}

void TFFoldersForDeletedFiles::accept() {
  QLineEdit* Edits[2] = {edDeletedFilesFolderL, edDeletedFilesFolderR};
  const WideString* Bases[2] = {&LeftBasePath, &RightBasePath};
  WideString Folders[2];
  // Both boxes are trimmed before either is judged, so the right one shows its trimmed text even
  // when the left one is refused.
  for (int S = 0; S < 2; ++S) {
    Folders[S] = TrimWhiteW(W(Edits[S]->text()));
    Edits[S]->setText(Q(Folders[S]));
  }
  // Stops at the first problem, so the left folder is reported before the right one and a single
  // message appears per attempt.
  for (int S = 0; S < 2; ++S) {
    const WideString Problem = DeletedFilesFolderProblem(Folders[S], *Bases[S]);
    if (!Problem.empty()) {
      UserMessageW(Problem);
      Edits[S]->setFocus();
      return;
    }
  }
  // A local side's absolute folder can be looked at here; a server's
  // folder and one given by a variable are settled by the run.
  bool Check[2];
  // The base folder decides whether the side is local. With a remote base, "/trash" names a folder
  // on the server, and looking for it on this machine would tell nothing. The test for empty must
  // come first, as the next one reads the first character.
  for (int S = 0; S < 2; ++S)
    Check[S] = !Folders[S].empty() && Folders[S][0] == u'/' && !IsRemotePath(*Bases[S]);
  // Asked once for both sides. After a no, the dialog closes with the folders accepted unchecked.
  if ((Check[0] || Check[1]) &&
      UserDecision(u"Would you like to check if the folders for deleted files exist or can be created?", true, false,
                   true, 0)) {
    TFProgressForm* Progress = GetFProgressForm();
    // Ends the progress display on each way out of this block, including the early return when a
    // folder cannot be created. In the normal case it runs before the dialog is accepted below.
    struct TEnd {
      TFProgressForm* Progress;
      ~TEnd() { EndProgress(Progress, false); }
    } End{Progress};
    for (int S = 0; S < 2; ++S) {
      ShowProgressText(Progress, S == 0 ? u"Checking left folder" : u"Checking right folder", false, u"", false);
      if (!Check[S] || DirectoryExistsW(Folders[S])) continue;
      // Declining only skips this folder: the loop goes on, and the dialog can still be accepted
      // with the folder missing.
      if (!UserDecision(u"Would you like to create the folder  \"" + Folders[S] + u"\"?", true, false, true, 0)) continue;
      int32_t Created = 0;
      // A failure keeps the dialog open at the box concerned. A left folder created just before
      // stays on disk when the right one fails.
      if (!MakeSurePathExists(Folders[S], Created)) {
        UserMessage("This folder cannot be created.");
        Edits[S]->setFocus();
        return;
      }
    }
  }
  TNxDialog::accept();
}
