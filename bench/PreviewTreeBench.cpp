// The preview tree with ROWS rows (folders of 99 files each) against a
// QTreeWidget holding the same rows as plain text, measured in the same
// run: filling whole and collapsed (top rows with one child each), paging
// through the whole list drawing the viewport, and the heap bytes per row
// with every row in the model, the view collapsed and fully expanded.
// Usage: preview_tree_bench [ROWS]    prints "name value" lines
// Runs offscreen (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/NxUtils_tempfiles.h"
#include "gui/preview/PreviewTree.h"

namespace {

constexpr int kFilesPerFolder = 99;

double Seconds(const std::function<void()>& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Scrolls from the top to the end a page at a time, drawing the viewport
// each time; the pages drawn.
int PageThrough(QTreeView& Tree) {
  QImage Canvas(Tree.viewport()->size(), QImage::Format_RGB32);
  QScrollBar* Bar = Tree.verticalScrollBar();
  Bar->setValue(0);
  int Pages = 0;
  for (;;) {
    QPainter P(&Canvas);
    Tree.viewport()->render(&P);
    ++Pages;
    if (Bar->value() >= Bar->maximum()) break;
    Bar->setValue(Bar->value() + Bar->pageStep());
  }
  return Pages;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  const int Rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
  const int Folders = Rows / (kFilesPerFolder + 1);

  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  Entries.reserve(static_cast<size_t>(Rows));
  for (int F = 0; F < Folders; ++F) {
    const std::string Folder = "folder" + std::to_string(F);
    std::unique_ptr<TFileListEntry> D(TFileListEntry::New(Folder));
    D->SetExistsLeft(true);
    D->SetLeftIsFolder(true);
    D->DisplayNumber = static_cast<int32_t>(Entries.size()) + 1;
    Entries.push_back(std::move(D));
    for (int I = 0; I < kFilesPerFolder; ++I) {
      std::unique_ptr<TFileListEntry> E(TFileListEntry::New("file" + std::to_string(I) + ".txt"));
      E->SetFolderAnsi("/" + Folder);
      E->CalcFolderLevel();
      E->SetExistsLeft(true);
      E->SetExistsRight(I % 3 == 0);
      E->LeftSize = 1000 + I;
      E->RightSize = 900;
      E->LeftTime = E->RightTime = 133000000000000000;
      E->Action = I % 3 == 0 ? cmRightToLeft : cmLeftToRight;
      E->DisplayNumber = static_cast<int32_t>(Entries.size()) + 1;
      Entries.push_back(std::move(E));
    }
  }
  const auto Text = [](const TFileListEntry& E, int Column) {
    return QString::fromUtf16(PreviewCellText(E, Column, {}, {}).data());
  };

  // The baseline: the same rows as plain text in a QTreeWidget.
  QTreeWidget Plain;
  Plain.setColumnCount(pcColumns);
  Plain.setUniformRowHeights(true);
  Plain.resize(900, 600);
  Plain.show();
  int64_t Heap = GetAllocatedMemory();
  const double PlainFill = Seconds([&] {
    QTreeWidgetItem* Folder = nullptr;
    for (const auto& E : Entries) {
      auto* Row = E->LeftIsFolder() ? new QTreeWidgetItem(&Plain) : new QTreeWidgetItem(Folder);
      for (int C = 0; C < pcColumns; ++C) Row->setText(C, Text(*E, C));
      if (E->LeftIsFolder()) Folder = Row;
    }
    Plain.expandAll();
  });
  const int64_t PlainBytes = GetAllocatedMemory() - Heap;
  int PlainPages = 0;
  const double PlainPaging = Seconds([&] { PlainPages = PageThrough(Plain); });
  Plain.clear();

  // The preview tree: nodes hold their entry; cells are computed when
  // drawn. Filled the way the preview window fills it (one reset).
  TPreviewTree Tree;
  Tree.Context().LeftToRight = Tree.Context().RightToLeft = true;
  Tree.resize(900, 600);
  Tree.show();
  TPreviewModel& Model = *Tree.Model();
  const auto Fill = [&](bool Whole) {
    Model.BeginFill(Rows);
    TPreviewNode Folder = kNoPreviewNode;
    bool ChildAdded = false;
    for (const auto& E : Entries) {
      if (E->LeftIsFolder()) {
        Folder = Model.Add(kNoPreviewNode, E.get());
        ChildAdded = false;
      } else if (Whole || !ChildAdded) {
        Model.Add(Folder, E.get());
        ChildAdded = true;
      }
    }
    Model.EndFill();
  };
  const auto DrawOnce = [&] {
    QImage Canvas(Tree.viewport()->size(), QImage::Format_RGB32);
    QPainter P(&Canvas);
    Tree.viewport()->render(&P);
  };
  Heap = GetAllocatedMemory();
  double OwnFill = Seconds([&] { Fill(true); });
  DrawOnce();
  // Every row in the model, the view collapsed: how the preview opens
  // over 10,000 rows once folders were opened and closed again.
  const int64_t CollapsedBytes = GetAllocatedMemory() - Heap;
  OwnFill += Seconds([&] { Tree.expandAll(); });
  DrawOnce();
  const int64_t OwnBytes = GetAllocatedMemory() - Heap;
  int OwnPages = 0;
  const double OwnPaging = Seconds([&] { OwnPages = PageThrough(Tree); });
  Model.Clear();
  const double Collapsed = Seconds([&] { Fill(false); });

  std::printf("rows %d\n", Rows);
  std::printf("plain-fill-s %.4f\nplain-page-s %.6f\nplain-bytes-per-row %lld\n", PlainFill,
              PlainPaging / PlainPages, static_cast<long long>(PlainBytes / Rows));
  std::printf("tree-fill-s %.4f\ntree-collapsed-fill-s %.4f\ntree-page-s %.6f\n", OwnFill, Collapsed,
              OwnPaging / OwnPages);
  std::printf("tree-collapsed-bytes-per-row %lld\ntree-expanded-bytes-per-row %lld\n",
              static_cast<long long>(CollapsedBytes / Rows), static_cast<long long>(OwnBytes / Rows));
  std::printf("fill-ratio %.3f\ncollapsed-fill-ratio %.3f\npage-ratio %.3f\n", OwnFill / PlainFill,
              Collapsed / PlainFill, (OwnPaging / OwnPages) / (PlainPaging / PlainPages));
  std::printf("collapsed-bytes-ratio %.3f\nexpanded-bytes-ratio %.3f\n",
              static_cast<double>(CollapsedBytes) / static_cast<double>(PlainBytes),
              static_cast<double>(OwnBytes) / static_cast<double>(PlainBytes));
  return 0;
}
