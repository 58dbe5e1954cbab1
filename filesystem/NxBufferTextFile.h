// The in-memory collector of a worker's log: a text log (TTextLog) bound to
// it writes every Write or WriteLn as one piece into Lines instead of a file,
// and FlushLines later writes the pieces into the run's log in one go.
// Relies on the sink binding of NxGlobal's TTextLog.
#pragma once

#include <string_view>

#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"

// While a text is bound, the thread that writes it owns the object; the
// owner reads Lines and calls FlushLines after that writer has finished its
// part. Nothing is locked.
class TNxBufferTextFileClass : public ITextLogSink {
 public:
  TNxBufferTextFileClass() = default;
  // A text still bound stays open but loses what is written to it.
  ~TNxBufferTextFileClass() override;
  TNxBufferTextFileClass(const TNxBufferTextFileClass&) = delete;
  TNxBufferTextFileClass& operator=(const TNxBufferTextFileClass&) = delete;

  // Binds Text to this object (a text bound before is let go). The caller
  // then opens it for writing with Rewrite or Append, whose path is not
  // used; nothing reaches a disk until FlushLines. Closing the text ends
  // the binding.
  void AssignText(TTextLog& Text);
  // Writes every piece to Target as it stands (the pieces carry their own
  // line ends), stopping at the first write that fails, and empties Lines in
  // any case. Write failures are not reported and leave no pending I/O
  // error. The bound text hands over each write at once, so FlushFirst has
  // nothing left to collect.
  void FlushLines(TTextLog& Target, bool FlushFirst);

  // The collected pieces in writing order.
  TStringList Lines;
  // The text currently bound, or none.
  TTextLog* AssignedText = nullptr;

  void TextWritten(std::string_view Piece) override;
  void TextReleased(TTextLog& Log) override;
};
