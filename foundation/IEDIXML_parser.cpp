// The XML scanner that fills a document, the writer that puts it back as
// indented text, entity decoding and escaping, and the component wrapper.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/IEDIXML.h"

namespace {

constexpr int kIndentWidth = 4;
// Levels deeper than this are indented like this one, so that the written
// text grows with the input, not with the square of its depth.
constexpr int kMaxIndentLevels = 64;
constexpr char kLineBreak[] = "\r\n";

bool IsTrimmed(char C) { return C == '\t' || C == '\n' || C == '\r' || C == ' '; }

void AppendUtf8(std::string& Out, uint32_t Code) {
  WideString W;
  if (Code < 0x10000) {
    W += static_cast<WideChar>(Code);
  } else {
    W += static_cast<WideChar>(0xD800 + ((Code - 0x10000) >> 10));
    W += static_cast<WideChar>(0xDC00 + ((Code - 0x10000) & 0x3FF));
  }
  Out += WideToUtf8(W);
}

// The character of "#123" or "#x7B"; false when the digits are no number or
// name no character.
bool CharacterReference(const std::string& Ref, uint32_t& Code) {
  if (Ref.size() < 2 || Ref[0] != '#') return false;
  const bool Hex = Ref[1] == 'x' || Ref[1] == 'X';
  const size_t First = Hex ? 2 : 1;
  if (First >= Ref.size()) return false;
  uint64_t V = 0;
  for (size_t I = First; I < Ref.size(); ++I) {
    const char C = Ref[I];
    int D;
    if (C >= '0' && C <= '9') D = C - '0';
    else if (Hex && C >= 'a' && C <= 'f') D = C - 'a' + 10;
    else if (Hex && C >= 'A' && C <= 'F') D = C - 'A' + 10;
    else return false;
    V = V * (Hex ? 16 : 10) + static_cast<uint64_t>(D);
    if (V > 0x10FFFF) return false;
  }
  if (V == 0 || (V >= 0xD800 && V <= 0xDFFF)) return false;
  Code = static_cast<uint32_t>(V);
  return true;
}

}  // namespace

// ---- Entities ------------------------------------------------------------------------

std::string XmlDecodeEntities(const std::string& Text) {
  if (Text.find('&') == std::string::npos) return Text;
  std::string Out;
  Out.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    if (Text[I] != '&') {
      Out += Text[I++];
      continue;
    }
    // A reference runs to the next ";" (or blank, or the end).
    size_t End = I + 1;
    while (End < Text.size() && Text[End] != ';' && Text[End] != ' ' && Text[End] != '&') ++End;
    const std::string Ref = Text.substr(I + 1, End - I - 1);
    const bool Terminated = End < Text.size() && Text[End] == ';';
    std::string Replacement;
    uint32_t Code = 0;
    bool Known = true;
    if (Ref == "quot") Replacement = "\"";
    else if (Ref == "lt") Replacement = "<";
    else if (Ref == "gt") Replacement = ">";
    else if (Ref == "apos") Replacement = "'";
    else if (Ref == "amp") Replacement = "&";
    else if (Ref == "nbsp") Replacement = " ";
    else if (CharacterReference(Ref, Code)) AppendUtf8(Replacement, Code);
    else Known = false;
    if (!Known || !Terminated) {
      // Not a reference: the "&" stays as written.
      Out += '&';
      ++I;
      continue;
    }
    Out += Replacement;
    I = End + 1;
  }
  return Out;
}

std::string XmlEncodeText(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\\': Out += "&#92;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string XmlEncodeAttribute(const std::string& Value) {
  std::string Out;
  Out.reserve(Value.size());
  for (const char C : Value) {
    switch (C) {
      case '\t': Out += "&#9;"; break;
      case '\n': Out += "&#10;"; break;
      case '\r': Out += "&#13;"; break;
      default: Out += XmlEncodeText(std::string(1, C));
    }
  }
  return Out;
}

// ---- Reading tags ----------------------------------------------------------------------

void IXMLDomNode::SetFromTagText(const char* Chars, int32_t Length) {
  if (Length < 2) return;
  int32_t N = Length;
  if (Chars[N - 2] == '/' || Chars[N - 2] == '?') --N;  // drop the "/" or "?" before ">"
  // Only the blank ends the name.
  const void* Blank = std::memchr(Chars, ' ', static_cast<size_t>(N));
  if (!Blank) {
    SetQualifiedName(Chars + 1, N - 2);
    return;
  }
  const int32_t K = static_cast<int32_t>(static_cast<const char*>(Blank) - Chars);
  SetQualifiedName(Chars + 1, K - 1);
  SetAttributeText(Chars + K + 1, N - K - 2);
}

void IXMLDomNode::SetQualifiedName(const char* Chars, int32_t Length) {
  const std::string Name(Chars, static_cast<size_t>(std::max(Length, 0)));
  const size_t Colon = Name.find(':');
  if (Colon == std::string::npos) {
    name_ = Name;  // the prefix stays
  } else {
    prefix_ = Name.substr(0, Colon + 1);
    name_ = Name.substr(Colon + 1);
  }
}

void IXMLDomNode::SetAttributeText(const char* Chars, int32_t Length) {
  rawAttributes_.clear();
  if (Length > 0) {
    int32_t B = 0, E = Length;
    while (B < E && IsTrimmed(Chars[B])) ++B;
    while (E > B && IsTrimmed(Chars[E - 1])) --E;
    if (E > B) rawAttributes_ = " " + std::string(Chars + B, static_cast<size_t>(E - B));
  }
  if (attributes_) attributes_->Parse(rawAttributes_);
}

void IXMLDomNode::SetText(const char* Chars, int32_t Length) {
  text_.assign(Chars, static_cast<size_t>(std::max(Length, 0)));
  if (!text_.empty()) text_ = XmlDecodeEntities(text_);
}

// ---- Writing ----------------------------------------------------------------------------

void IXMLDomNode::WriteNode(TStream& Stream) {
  // Start tags, children and end tags in order, with a list of steps to do
  // rather than recursion, so that any depth of nesting can be written.
  struct Step {
    IXMLDomNode* Node;
    bool EndTag;
  };
  std::vector<Step> Todo{{this, false}};
  while (!Todo.empty()) {
    const Step S = Todo.back();
    Todo.pop_back();
    IXMLDomNode* N = S.Node;
    const std::string LineStart =
        kLineBreak + std::string(static_cast<size_t>(std::clamp(N->Level - 1, 0, kMaxIndentLevels) * kIndentWidth), ' ');
    if (S.EndTag) {
      // After children: the end tag on a line of its own.
      const std::string Closing = LineStart + "</" + N->prefix_ + N->name_ + ">";
      Stream.WriteBuffer(Closing.data(), static_cast<int64_t>(Closing.size()));
      continue;
    }
    std::string Piece = LineStart + "<" + N->prefix_ + N->name_;
    if (N->attributes_) {
      N->rawAttributes_ = N->attributes_->RawText();
      Piece += N->attributes_->EscapedText();
    } else {
      Piece += N->rawAttributes_;
    }
    const std::string& Name = N->name_;
    if (N->IsEmpty()) {
      Piece += !Name.empty() && Name[0] == '!' ? "-->" : !Name.empty() && Name[0] == '?' ? "?>" : "/>";
      Stream.WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
      continue;
    }
    Piece += ">";
    if (!N->text_.empty()) Piece += XmlEncodeText(N->text_);
    if (!N->hasChildNodes()) {
      Piece += "</" + N->prefix_ + Name + ">";
      Stream.WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
      continue;
    }
    Stream.WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
    Todo.push_back({N, true});
    for (int32_t I = N->childList_->length() - 1; I >= 0; --I)
      if (IXMLDomNode* C = N->childList_->item(I)) Todo.push_back({C, false});
  }
}

// ---- The document's loads and saves ---------------------------------------------------------

void IXMLDomDocument::Parse(IXMLDomNode* Parent) {
  const std::string& S = source_;
  IXMLDomNode* P = Parent;
  IXMLDomNode* L = Parent;
  size_t T = 0;
  bool Skip = false;
  size_t From = 0;
  auto AddNode = [&](size_t Lt, size_t Gt, bool Descend) {
    if (P) {
      L = P->AddChildNode(new IXMLDomNode);
    }
    // With P gone (end tags closed the parent), the tag is read into L.
    L->SetFromTagText(S.data() + Lt, static_cast<int32_t>(Gt - Lt + 1));
    T = Gt + 1;
    if (Descend) P = L;
  };
  for (;;) {
    const size_t Lt = S.find('<', From);
    if (Lt == std::string::npos) break;
    const size_t Gt = S.find('>', Lt + 1);
    if (Gt == std::string::npos) break;
    From = Gt + 1;
    const char After = S[Lt + 1];
    if (After == '!') {
      Skip = true;  // comment, CDATA section or document type: no node
    } else if (After == '/') {
      if (P) {
        if (!P->ChildList()) P->SetText(S.data() + T, static_cast<int32_t>(Lt - T));
        L = P;
        P = P->parentNode();
        T = Gt + 1;
      }
    } else if (After == '?') {
      AddNode(Lt, Gt, false);
    } else {
      const char Before = S[Gt - 1];
      if (Before == '-' || Before == ']') {
        if (Skip)
          Skip = false;
        else
          AddNode(Lt, Gt, false);
      } else if (Before == '/' || Before == '?') {
        AddNode(Lt, Gt, false);
      } else {
        AddNode(Lt, Gt, true);
      }
    }
  }
}

void IXMLDomDocument::ReplaceTree(const std::string& Text) {
  root_->ClearContent();
  source_ = Text;
  try {
    Parse(root_);
  } catch (...) {
    source_.clear();
    throw;
  }
  source_.clear();
  source_.shrink_to_fit();
}

void IXMLDomDocument::loadXML(const std::string& Text) {
  parsed = false;
  ReplaceTree(Text);
  parsed = true;
}

void IXMLDomDocument::LoadFromStream(TStream& Stream) {
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  if (Left <= 0) return;
  std::string Text(static_cast<size_t>(Left), '\0');
  Text.resize(static_cast<size_t>(Stream.Read(Text.data(), Left)));
  if (Text.empty()) return;
  if (const size_t Zero = Text.find('\0'); Zero != std::string::npos) Text.resize(Zero);
  ReplaceTree(Text);
}

void IXMLDomDocument::load(const std::string& FileName) {
  TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(Stream);
}

void IXMLDomDocument::SaveToStream(TStream& Stream) const {
  if (IXMLDomNodeList* Top = root_->ChildList()) Top->SaveToStream(Stream);
}

std::string IXMLDomDocument::xml() const {
  TMemoryStream M;
  SaveToStream(M);
  return M.DataString();
}

void IXMLDomDocument::save(const std::string& FileName) const { SaveFileReplacing(FileName, xml()); }

// ---- TIEDXML ------------------------------------------------------------------------------------

TIEDXML::TIEDXML(void* /*Owner*/) : document_(new IXMLDomDocument) {}

TIEDXML::~TIEDXML() { delete document_; }

void TIEDXML::LoadFromStream(TStream& Stream) {
  document_->LoadFromStream(Stream);
  if (OnLoad) OnLoad(this);
}

void TIEDXML::LoadFromFile(const std::string& FileName) { document_->load(FileName); }

void TIEDXML::SaveToFile(const std::string& FileName) { document_->save(FileName); }

void TIEDXML::SaveToStream(TStream& Stream) {
  if (OnSave) OnSave(this);
  document_->SaveToStream(Stream);
}
