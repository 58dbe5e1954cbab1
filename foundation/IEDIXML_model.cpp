// The XML document model: attribute lists over one raw text, node lists,
// nodes with their search and selection, and the unsupported calls.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/IEDIXML.h"
#include "foundation/UserIO.h"

namespace {

// Holds XML elements as a tree of nodes, with the attributes of an element packed into one raw
// string. An attribute list finds its pieces through name and value lengths and offsets, which
// every edit must keep in step with the raw text. A node owns its child list, and an owning list
// frees its nodes, so a node may sit in one owning list at a time. Walks over whole subtrees use a
// work list on the heap in place of recursion. The document searches below its root and hands out
// lists that own nothing.
void ListIndexError(int32_t Index) {
  throw std::out_of_range("List index (" + std::to_string(Index) + ") out of bounds");
}

char UpperAscii(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

std::string UpperAscii(std::string S) {
  for (char& C : S) C = UpperAscii(C);
  return S;
}

// Just a to z are folded; bytes of other UTF-8 characters must match exactly.
bool SameTextAscii(const std::string& A, const std::string& B) { return UpperAscii(A) == UpperAscii(B); }

// Blanks and control characters off both ends.
std::string TrimControl(const std::string& S) {
  // The comparison is unsigned, since with a signed char the bytes of UTF-8 letters would be
  // negative and be cut off as control characters. A text of blanks alone gives an empty one.
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

// Value up to the next lone double quote, doubled quotes read as one; a value
// that does not begin with a double quote as it stands.
std::string Unquote(const std::string& Value) {
  if (Value.empty() || Value[0] != '"') return Value;
  std::string Result;
  for (size_t I = 1; I < Value.size(); ++I) {
    // A doubled quote adds one quote and skips its partner, a lone one ends the value. The input
    // "a""b"c gives a"b, and the c behind the closing quote is dropped.
    if (Value[I] == '"') {
      if (I + 1 < Value.size() && Value[I + 1] == '"') {
        Result += '"';
        ++I;
        continue;
      }
      break;
    }
    Result += Value[I];
  }
  return Result;
}

void Warn(const std::string& What) { UserMessage(What, false); }

// Levels of a subtree, from Level at Node down; a list of nodes to do rather
// than recursion, since a tree may be nested very deep.
void SetLevels(IXMLDomNode* Node, int32_t Level) {
  std::vector<std::pair<IXMLDomNode*, int32_t>> Todo{{Node, Level}};
  while (!Todo.empty()) {
    const auto [N, L] = Todo.back();
    Todo.pop_back();
    // A level is set before the children are queued with L + 1, so moving a node under a parent of
    // level 3 gives it 4 and its children 5.
    N->Level = L;
    if (IXMLDomNodeList* Children = N->ChildList())
      for (int32_t I = 0; I < Children->length(); ++I)
        if (IXMLDomNode* C = Children->item(I)) Todo.emplace_back(C, L + 1);
  }
}

}  // namespace

// ---- TIEDXMLAttributes -----------------------------------------------------------

void TIEDXMLAttributes::Clear() {
  entries_.clear();
  offsets_.clear();
  raw_.clear();
}

void TIEDXMLAttributes::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
}

// Does not check Index; callers run CheckIndex first.
size_t TIEDXMLAttributes::PieceOffset(int32_t Index) const { return offsets_[static_cast<size_t>(Index)]; }

const TAttrRec& TIEDXMLAttributes::Entry(int32_t Index) const {
  CheckIndex(Index);
  return entries_[static_cast<size_t>(Index)];
}

void TIEDXMLAttributes::AddRaw(const std::string& Name, const std::string& Value) {
  entries_.push_back({static_cast<int32_t>(Name.size()), static_cast<int32_t>(Value.size())});
  // The offset is taken before raw_ grows, so it points at the blank that starts the new piece.
  // After a="1" (6 characters with its blank) the next piece starts at 6.
  offsets_.push_back(raw_.size());
  raw_ += " " + Name + "=\"" + Value + "\"";
}

void TIEDXMLAttributes::AddAttribute(const std::string& Name, const std::string& Value) {
  const std::string Trimmed = TrimControl(Name);
  if (Trimmed.empty()) return;
  // Entities are not decoded here, unlike in Parse: a value given as &amp; is stored as these five
  // characters.
  AddRaw(Trimmed, Unquote(Value));
}

void TIEDXMLAttributes::Parse(const std::string& Text) {
  Clear();
  auto AddToken = [this](const std::string& Token) {
    // The first "=" splits, so further ones belong to the value. A token without any becomes a
    // name with an empty value.
    const size_t Eq = Token.find('=');
    const std::string Name = Eq == std::string::npos ? Token : Token.substr(0, Eq);
    const std::string Value = Eq == std::string::npos ? std::string() : Token.substr(Eq + 1);
    const std::string Trimmed = TrimControl(Name);
    // Unquoting comes before decoding, so that a &quot; inside the value becomes a plain quote and
    // does not end it. A token of mere blanks, as three blanks in a row produce, is dropped.
    if (!Trimmed.empty()) AddRaw(Trimmed, XmlDecodeEntities(Unquote(Value)));
  };
  // The added blank makes the loop hand over the last token as well.
  const std::string S = Text + " ";
  size_t Start = 0;
  bool InQuotes = false;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '"') {
      // A doubled quote inside a value flips the state twice, so the scan is still inside the
      // value behind it.
      InQuotes = !InQuotes;
    } else if (S[I] == ' ' && !InQuotes && I != Start) {
      // Only the blank separates; a blank at the start position begins the
      // next token instead (the name is trimmed later).
      AddToken(S.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  // An unclosed quote (a tag cut short by a ">" in a value) leaves the rest
  // as one last token.
  if (Start < Text.size()) AddToken(Text.substr(Start));
}

int32_t TIEDXMLAttributes::IndexOfName(const std::string& Name, int32_t* Position) const {
  // With the "=" in the comparison, id does not match an entry named idx.
  const std::string Wanted = Name + "=";
  size_t Offset = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    const TAttrRec& E = entries_[static_cast<size_t>(I)];
    if (SameTextAscii(raw_.substr(Offset + 1, Wanted.size()), Wanted)) {
      if (Position) *Position = static_cast<int32_t>(Offset) + 1;
      return I;
    }
    // The 4 counts the blank, the "=" and the two quotes. With a="1" followed by b="22", the first
    // piece takes 1 + 1 + 4 = 6, so b is reported at the 1-based position 7.
    Offset += static_cast<size_t>(E.NameLength) + static_cast<size_t>(E.ValueLength) + 4;
  }
  if (Position) *Position = -1;
  return -1;
}

Variant TIEDXMLAttributes::GetAttribute(const std::string& Name) const {
  int32_t Position = 0;
  const int32_t Index = IndexOfName(Name, &Position);
  // An absent attribute reads like one with an empty value; IndexOfName tells them apart.
  if (Index < 0) return Variant(std::string());
  return ValueAt(Index, Position);
}

void TIEDXMLAttributes::PutAttribute(const std::string& Name, const std::string& Value) {
  int32_t Position = 0;
  const int32_t Index = IndexOfName(Name, &Position);
  if (Index < 0) {
    // This path trims the name and unquotes the value, while the replacement below stores both as
    // given.
    AddAttribute(Name, Value);
    return;
  }
  TAttrRec& E = entries_[static_cast<size_t>(Index)];
  const size_t Offset = static_cast<size_t>(Position - 1);
  // Must be computed before the lengths in E are overwritten, since it says how much of the old
  // piece to cut out.
  const size_t OldLength = static_cast<size_t>(E.NameLength) + static_cast<size_t>(E.ValueLength) + 4;
  raw_.erase(Offset, OldLength);
  E.NameLength = static_cast<int32_t>(Name.size());
  E.ValueLength = static_cast<int32_t>(Value.size());
  raw_.insert(Offset, " " + Name + "=\"" + Value + "\"");
  const size_t NewLength = Name.size() + Value.size() + 4;
  // Later pieces move by the difference in length. If a="1" becomes a="123", the piece goes from 6
  // to 8 characters and the next offset from 6 to 8. Subtracting first cannot go below zero, as a
  // later offset is at least OldLength.
  for (size_t I = static_cast<size_t>(Index) + 1; I < offsets_.size(); ++I) offsets_[I] = offsets_[I] - OldLength + NewLength;
}

void TIEDXMLAttributes::PutAttribute(const std::string& Name, const Variant& Value) {
  PutAttribute(Name, VariantToStr(Value));
}

void TIEDXMLAttributes::DeleteAttribute(const std::string& Name) {
  int32_t Position = 0;
  const int32_t Index = IndexOfName(Name, &Position);
  if (Index < 0) return;
  const TAttrRec& E = entries_[static_cast<size_t>(Index)];
  // Taken while E is still valid; it refers into entries_, from which the entry is erased below.
  const size_t Length = static_cast<size_t>(E.NameLength) + static_cast<size_t>(E.ValueLength) + 4;
  raw_.erase(static_cast<size_t>(Position - 1), Length);
  entries_.erase(entries_.begin() + Index);
  offsets_.erase(offsets_.begin() + Index);
  // Starts at Index, not behind it, because the erase has already moved the following offsets down
  // one place.
  for (size_t I = static_cast<size_t>(Index); I < offsets_.size(); ++I) offsets_[I] -= Length;
}

TXMLAttributeItem TIEDXMLAttributes::AttributeItems(int32_t Index) const {
  TXMLAttributeItem Item;
  GetNameValue(Index, Item.Name, Item.Value);
  return Item;
}

void TIEDXMLAttributes::GetNameValue(int32_t Index, std::string& Name, std::string& Value) const {
  CheckIndex(Index);
  const TAttrRec& E = entries_[static_cast<size_t>(Index)];
  const size_t Offset = PieceOffset(Index);
  Name = raw_.substr(Offset + 1, static_cast<size_t>(E.NameLength));
  // Skips the blank, the name, and the "=" with its opening quote. For a="1" at offset 0 the value
  // starts at 0 + 1 + 1 + 2 = 4.
  Value = raw_.substr(Offset + 1 + static_cast<size_t>(E.NameLength) + 2, static_cast<size_t>(E.ValueLength));
}

std::string TIEDXMLAttributes::ItemText(int32_t Index) const {
  CheckIndex(Index);
  const TAttrRec& E = entries_[static_cast<size_t>(Index)];
  // Without the leading blank, the "=" and two quotes add 3 to the two lengths.
  return raw_.substr(PieceOffset(Index) + 1, static_cast<size_t>(E.NameLength) + static_cast<size_t>(E.ValueLength) + 3);
}

Variant TIEDXMLAttributes::ValueAt(int32_t Index, int32_t /*Position*/) const {
  // The position is found again from the entries, so a stale one cannot
  // read beside the value.
  std::string Name, Value;
  GetNameValue(Index, Name, Value);
  return Variant(Value);
}

std::string TIEDXMLAttributes::EscapedText() const {
  std::string Text;
  for (int32_t I = 0; I < Count(); ++I) {
    std::string Name, Value;
    GetNameValue(I, Name, Value);
    // raw_ cannot be written out directly, because its values are decoded and may hold quotes or
    // ampersands.
    Text += " " + Name + "=\"" + XmlEncodeAttribute(Value) + "\"";
  }
  return Text;
}

// ---- IXMLDomNodeList ---------------------------------------------------------------

IXMLDomNodeList::~IXMLDomNodeList() { IXMLDomNodeList::Clear(); }

IXMLDomNode* IXMLDomNodeList::item(int32_t Index) const {
  if (Index < 0 || Index >= length()) ListIndexError(Index);
  return items_[static_cast<size_t>(Index)];
}

void IXMLDomNodeList::Clear() {
  if (!referenceOnly_) {
    while (!items_.empty()) {
      IXMLDomNode* Node = items_.back();
      // The node leaves the list before it is deleted, so the list never holds a freed pointer.
      items_.pop_back();
      if (Node) {
        Node->parent_ = nullptr;  // already out of this list
        delete Node;
      }
    }
  }
  items_.clear();
}

bool IXMLDomNodeList::Remove(IXMLDomNode* Node) {
  // A linear search by address; the remaining nodes keep their order.
  auto It = std::find(items_.begin(), items_.end(), Node);
  if (It == items_.end()) return false;
  items_.erase(It);
  return true;
}

int32_t IXMLDomNodeList::IndexOf(const IXMLDomNode* Node) const {
  auto It = std::find(items_.begin(), items_.end(), Node);
  return It == items_.end() ? -1 : static_cast<int32_t>(It - items_.begin());
}

void IXMLDomNodeList::SaveToStream(TStream& Stream) const {
  for (IXMLDomNode* Node : items_)
    if (Node) Node->WriteNode(Stream);
}

IXMLDomNode* IXMLDomNodeList::FindNode(const std::string& Name, int32_t Depth, TSearchFlags Flags) const {
  // Each node searches its own subtree without recursion.
  for (IXMLDomNode* Node : items_) {
    if (!Node) continue;
    // Depth counts from each listed node: 1 tests the listed nodes alone, 2 their children as
    // well. Flags are passed to each unchanged, so schExcludeSelf skips every listed node itself.
    if (IXMLDomNode* Hit = Node->FindNode(Name, Depth, Flags)) return Hit;
  }
  return nullptr;
}

// ---- IXMLDomNode -------------------------------------------------------------------

IXMLDomNode::~IXMLDomNode() { ClearContent(); }

void IXMLDomNode::ClearContent() {
  // The subtree is freed level by level rather than by recursion, so that a
  // reply nested a million levels deep cannot exhaust the stack: each list's
  // nodes hand their own lists over before the list frees them.
  std::vector<IXMLDomNodeList*> Lists;
  if (childList_) Lists.push_back(childList_);
  // Cleared at once, since from here on the work list is responsible for freeing the children.
  childList_ = nullptr;
  while (!Lists.empty()) {
    IXMLDomNodeList* List = Lists.back();
    Lists.pop_back();
    // The nodes of a reference-only list belong elsewhere, so their subtrees are left alone.
    if (!List->ReferenceOnly()) {
      for (int32_t I = 0; I < List->length(); ++I) {
        IXMLDomNode* Node = List->item(I);
        if (Node && Node->childList_) {
          Lists.push_back(Node->childList_);
          Node->childList_ = nullptr;
        }
      }
    }
    // The nodes freed here have given up their child lists, so their destructors call ClearContent
    // with no children left and the call depth stays constant.
    delete List;
  }
  delete attributes_;
  attributes_ = nullptr;
  text_.clear();
  rawAttributes_.clear();
}

// Node must not be null and must already be out of any owning list, or two lists would free it.
// MoveToParent therefore detaches first.
IXMLDomNode* IXMLDomNode::AddChildNode(IXMLDomNode* Node) {
  Node->parent_ = this;
  SetLevels(Node, Level + 1);
  // The length before the Add is the place the node is about to get.
  Node->siblingIndex_ = childNodes()->length();
  childNodes()->Add(Node);
  return Node;
}

IXMLDomNode* IXMLDomNode::AddChildFromText(const std::string& TagText) {
  auto* Node = new IXMLDomNode;
  Node->SetFromTagText(TagText.data(), static_cast<int32_t>(TagText.size()));
  return AddChildNode(Node);
}

IXMLDomNode* IXMLDomNode::MoveToParent(IXMLDomNode* NewParent) {
  Detach();
  return NewParent->AddChildNode(this);
}

void IXMLDomNode::Detach() {
  // The parent pointer stays set, so a second call finds nothing to remove and does no harm.
  if (parent_ && parent_->childList_) parent_->childList_->Remove(this);
}

void IXMLDomNode::DeleteNode() {
  ClearContent();
  // Must come before the delete, or the parent's list would keep a pointer to freed memory.
  Detach();
  delete this;
}

void IXMLDomNode::SetNodeName(const std::string& Name) {
  if (Name != name_) SetQualifiedName(Name.data(), static_cast<int32_t>(Name.size()));
}

void IXMLDomNode::SetTextValue(const Variant& Value) {
  const std::string Text = VariantToStr(Value);
  if (Text != text_) SetText(Text.data(), static_cast<int32_t>(Text.size()));
}

IXMLDomNode* IXMLDomNode::firstChild() const {
  if (!childList_ || childList_->length() == 0) return nullptr;
  return childList_->item(0);
}

IXMLDomNode* IXMLDomNode::nextSibling() const {
  if (!parent_ || !parent_->childList_) return nullptr;
  const IXMLDomNodeList* List = parent_->childList_;
  int32_t Index = siblingIndex_;
  // The remembered place is trusted just when this node is really there; otherwise the list is
  // searched. If the node before it was removed, a node remembered at 3 now sits at 2, so the
  // check fails and IndexOf finds it.
  if (Index < 0 || Index >= List->length() || List->item(Index) != this) Index = List->IndexOf(this);
  // A detached node still has its parent pointer but is no longer in the list, and so ends here.
  if (Index < 0) return nullptr;
  siblingIndex_ = Index;
  if (Index + 1 >= List->length()) return nullptr;
  IXMLDomNode* Next = List->item(Index + 1);
  // The next call, on Next, finds its place at once (after a removal too).
  if (Next) Next->siblingIndex_ = Index + 1;
  return Next;
}

bool IXMLDomNode::hasChildNodes() const { return childList_ && childList_->length() > 0; }

bool IXMLDomNode::IsEmpty() const { return !hasChildNodes() && text_.empty(); }

IXMLDomNodeList* IXMLDomNode::childNodes() {
  if (!childList_) childList_ = new IXMLDomNodeList;
  return childList_;
}

TIEDXMLAttributes* IXMLDomNode::attributes() {
  if (!attributes_) {
    attributes_ = new TIEDXMLAttributes;
    // From now on the list is what counts: edits go to it and rawAttributes_ is not updated along
    // with them.
    attributes_->Parse(rawAttributes_);
  }
  return attributes_;
}

std::string IXMLDomNode::getAttribute(const std::string& Name) {
  return VariantToStr(attributes()->GetAttribute(Name));
}

void IXMLDomNode::SetAttributes(const TIEDXMLAttributes& Attributes) {
  if (!attributes_) attributes_ = new TIEDXMLAttributes;
  // The old raw text no longer describes the attributes; DisplayText rebuilds it from the list.
  rawAttributes_.clear();
  *attributes_ = Attributes;
}

// A lookup may change the tree: with AutoCreate set, a missing name adds a child, so use FindNode
// to merely test for one. With it off, the result may be nullptr.
IXMLDomNode* IXMLDomNode::ChildByName(const std::string& Name) {
  IXMLDomNode* Found = nullptr;
  if (childList_)
    Found = childList_->FindNode(Name, 1, 0);
  else
    childNodes();
  if (!Found && AutoCreate) {
    Found = AddChildNode(new IXMLDomNode);
    Found->SetNodeName(Name);
  }
  return Found;
}

IXMLDomNode* IXMLDomNode::FindNode(const std::string& Name, int32_t Depth, TSearchFlags Flags) {
  // Depth-first in document order, with a list of nodes to do rather than
  // recursion: a reply may be nested tens of thousands of levels deep.
  struct Step {
    IXMLDomNode* Node;
    int32_t Depth;
    TSearchFlags Flags;
  };
  // Folded once here rather than for every node visited.
  const std::string UpperName = (Flags & schPartial) ? UpperAscii(Name) : std::string();
  std::vector<Step> Todo{{this, Depth, Flags}};
  while (!Todo.empty()) {
    const Step S = Todo.back();
    Todo.pop_back();
    // Depth 2 on a node tests the node with 2 and its children with 1; grandchildren arrive with 0
    // and are skipped. A depth of 0 or less finds nothing.
    if (S.Depth <= 0) continue;
    TSearchFlags ChildFlags = S.Flags;
    if (S.Flags & schExcludeSelf) {
      // The exclusion holds for the start node alone, so the flag is removed before the children
      // inherit the rest.
      ChildFlags = static_cast<TSearchFlags>(S.Flags & ~schExcludeSelf);
    } else if (S.Flags & schPartial) {
      // Matches a part of the name without regard to ASCII case: REF finds href. An empty Name
      // matches the first node tested.
      if (UpperAscii(S.Node->name_).find(UpperName) != std::string::npos) return S.Node;
    } else if (Name == S.Node->name_) {
      return S.Node;
    }
    // Children are pushed last to first, so the first child is popped next and hits come in
    // document order.
    if (IXMLDomNodeList* Children = S.Node->childList_)
      for (int32_t I = Children->length() - 1; I >= 0; --I)
        if (IXMLDomNode* C = Children->item(I)) Todo.push_back({C, S.Depth - 1, ChildFlags});
  }
  return nullptr;
}

std::string IXMLDomNode::DisplayText() {
  // An attribute list may have been edited since it was parsed, so the raw text is refreshed from
  // it before it is shown.
  if (attributes_) rawAttributes_ = attributes_->RawText();
  std::string Text = "<" + name_ + ">";
  if (!rawAttributes_.empty()) Text += " " + rawAttributes_;
  if (!text_.empty()) Text += " = " + text_;
  return Text;
}

IXMLDomNode* IXMLDomNode::nextNode() {
  Warn("IXMLDomNode.nextNode");
  return nullptr;
}

void* IXMLDomNode::ownerDocument() {
  Warn("IXMLDomNode.ownerDocument");
  return nullptr;
}

void IXMLDomNode::AppendChild(IXMLDomNode*) { Warn("IXMLDomNode.AppendChild"); }

void IXMLDomNode::setAttribute(const std::string&, const Variant&) { Warn("IXMLDOMElement.setAttribute"); }

void IXMLDomNode::removeAttribute(const std::string&) { Warn("removeAttribute"); }

// ---- IXMLDomDocument (model side) ------------------------------------------------------

IXMLDomDocument::IXMLDomDocument() : root_(new IXMLDomNode), parseError_(new IXMLDOMParseError) {
  root_->SetNodeName("root");
}

IXMLDomDocument::~IXMLDomDocument() {
  delete parseError_;
  delete root_;
}

// The node named root is the model's own container, so the first real node is its first child.
IXMLDomNode* IXMLDomDocument::documentElement() const { return root_->firstChild(); }

IXMLDomNodeList* IXMLDomDocument::selectNodes(const std::string& Pattern) const {
  std::string Rest = Pattern;
  if (const size_t Colon = Rest.find(':'); Colon != std::string::npos) Rest = Rest.substr(Colon + 1);
  const size_t Star = Rest.find("/*");
  const bool TakeChildren = Star != std::string::npos;
  const std::string Name = TakeChildren ? Rest.substr(0, Star) : Rest;
  // Deleting this list leaves the nodes alone, but its pointers are valid just as long as the tree
  // is; a new load or a deleted node makes them stale.
  auto* Result = new IXMLDomNodeList(true);
  IXMLDomNodeList* Top = root_->ChildList();
  // An empty document gives an empty list, not nullptr, so the caller has a list to free in either
  // case.
  if (!Top) return Result;
  for (int32_t I = 0; I < Top->length(); ++I) {
    IXMLDomNodeList* Second = Top->item(I)->ChildList();
    // A top-level node without a child list is passed over. The top-level nodes themselves are
    // never compared with the name.
    if (!Second) continue;
    for (int32_t J = 0; J < Second->length(); ++J) {
      IXMLDomNode* Child = Second->item(J);
      if (Child->nodeName() != Name) continue;
      if (!TakeChildren) {
        Result->Add(Child);
      } else if (IXMLDomNodeList* Grand = Child->ChildList()) {
        // The children are added whatever their names; a matching node without any adds nothing.
        for (int32_t K = 0; K < Grand->length(); ++K) Result->Add(Grand->item(K));
      }
    }
  }
  return Result;
}

void IXMLDomDocument::transformNodeToObject(void*, void*) { Warn("transformNodeToObject"); }

IXMLDomNode* IXMLDomDocument::CreateCDATASection(const std::string&) {
  Warn("CreateCDATASection");
  return nullptr;
}
