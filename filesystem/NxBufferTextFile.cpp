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
  for (int32_t I = 0; I < Pieces.Count(); ++I)
    if (!Target.Write(Pieces.Strings(I))) break;
  (void)IOResult();
}
