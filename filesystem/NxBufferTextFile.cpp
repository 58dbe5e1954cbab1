// Collecting a bound text log's writes as pieces and writing them out.
#include "filesystem/NxBufferTextFile.h"

#include <string>

TNxBufferTextFileClass::~TNxBufferTextFileClass() {
  if (AssignedText != nullptr) AssignedText->DetachSink(this);
}

void TNxBufferTextFileClass::AssignText(TTextLog& Text) {
  if (AssignedText != nullptr && AssignedText != &Text) AssignedText->DetachSink(this);
  AssignedText = nullptr;
  Text.BindSink(this);
  AssignedText = &Text;
}

void TNxBufferTextFileClass::TextWritten(std::string_view Piece) { Lines.Add(std::string(Piece)); }

void TNxBufferTextFileClass::TextReleased(TTextLog& Log) {
  if (AssignedText == &Log) AssignedText = nullptr;
}

void TNxBufferTextFileClass::FlushLines(TTextLog& Target, bool FlushFirst) {
  (void)IOResult();
  (void)FlushFirst;
  // Taken out first, so that a target bound to this very object cannot feed
  // the list while it is written.
  TStringList Pieces;
  Pieces.Assign(Lines);
  Lines.Clear();
  // One write for the whole block: the pieces in their order.
  size_t Size = 0;
  for (int32_t I = 0; I < Pieces.Count(); ++I) Size += Pieces.Strings(I).size();
  std::string Block;
  Block.reserve(Size);
  for (int32_t I = 0; I < Pieces.Count(); ++I) Block += Pieces.Strings(I);
  if (!Block.empty()) (void)Target.Write(Block);
  (void)IOResult();
}
