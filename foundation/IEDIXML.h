// A small XML document model of our own (elements only: local name, prefix,
// attributes kept as raw text and split on first use, one text), its
// forgiving parser and indenting writer, and the component wrapper TIEDXML.
// Used for WebDAV, S3 and feed replies and for profile files. Relies on the
// streams of TnTClasses and on UserIO for the warnings of unsupported calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Basics.h"  // Variant
#include "foundation/TnTClasses.h"

class IXMLDomNode;
class IXMLDomNodeList;
class TIEDXMLAttributes;
using IXMLDOMElement = IXMLDomNode;

enum TSearchFlag : uint8_t { schPartial = 1, schExcludeSelf = 2 };
using TSearchFlags = uint8_t;  // a set of TSearchFlag bits

// One attribute entry: the lengths of its name and value in the raw text.
struct TAttrRec {
  int32_t NameLength = 0;
  int32_t ValueLength = 0;
};
using PAttrRec = TAttrRec*;

struct TXMLAttributeItem {
  std::string Name;
  std::string Value;
};

// The parse-error object: the parser never fails, so Reason stays empty.
class IXMLDOMParseError {
 public:
  std::string Reason;
};

// ---------------------------------------------------------------------------
// The attributes of one element. The raw text is the concatenation of one
// piece per entry: a blank, the name, "=", a double quote, the value, a
// double quote; entries hold only the two lengths. Values are held as they
// are meant (entities decoded); the writer escapes them. An index outside
// 0..Count-1 throws std::out_of_range "List index (<i>) out of bounds".
// Not thread-safe.
class TIEDXMLAttributes {
 public:
  TIEDXMLAttributes() = default;
  TIEDXMLAttributes(const TIEDXMLAttributes&) = default;
  TIEDXMLAttributes& operator=(const TIEDXMLAttributes&) = default;

  // Empties the list and the raw text.
  void Clear();
  // Splits an attribute text into entries (see the source for the rules:
  // blanks outside double quotes separate; name up to the first "=").
  // Double-quoted values are unquoted and their entities decoded.
  void Parse(const std::string& Text);
  // Appends an entry. A value beginning with a double quote is unquoted
  // (doubled quotes read as one); the name is trimmed of blanks and control
  // characters; an empty name adds nothing.
  void AddAttribute(const std::string& Name, const std::string& Value);
  // The index of the first entry whose name equals Name ignoring ASCII case,
  // and the 1-based position of the blank in front of it; -1 when none.
  int32_t IndexOfName(const std::string& Name, int32_t* Position = nullptr) const;
  // The first matching entry's value; an empty text when there is none.
  Variant GetAttribute(const std::string& Name) const;
  // Replaces the first matching entry in place (name and value exactly as
  // given), or appends one with AddAttribute.
  void PutAttribute(const std::string& Name, const std::string& Value);
  void PutAttribute(const std::string& Name, const Variant& Value);
  // Removes the first matching entry; nothing when there is none.
  void DeleteAttribute(const std::string& Name);

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  TXMLAttributeItem AttributeItems(int32_t Index) const;
  void GetNameValue(int32_t Index, std::string& Name, std::string& Value) const;
  // The entry's piece without its leading blank.
  std::string ItemText(int32_t Index) const;
  // The value of entry Index, whose piece starts at the 1-based Position.
  Variant ValueAt(int32_t Index, int32_t Position) const;
  const TAttrRec& Entry(int32_t Index) const;

  const std::string& RawText() const { return raw_; }
  // The attributes as the writer puts them into a start tag: each piece with
  // its value escaped, so that any value reads back unchanged.
  std::string EscapedText() const;

 private:
  void CheckIndex(int32_t Index) const;
  // 0-based offset of the blank in front of entry Index.
  size_t PieceOffset(int32_t Index) const;
  void AddRaw(const std::string& Name, const std::string& Value);

  std::string raw_;
  std::vector<TAttrRec> entries_;
  std::vector<size_t> offsets_;  // of each entry's piece in raw_, kept with entries_
};

// ---------------------------------------------------------------------------
// A list of nodes. An owning list (the default) frees its nodes, last to
// first, when cleared or destroyed; a reference-only list frees nothing.
// Not thread-safe.
class IXMLDomNodeList {
 public:
  IXMLDomNodeList() = default;
  explicit IXMLDomNodeList(bool ReferenceOnly) : referenceOnly_(ReferenceOnly) {}
  virtual ~IXMLDomNodeList();
  IXMLDomNodeList(const IXMLDomNodeList&) = delete;
  IXMLDomNodeList& operator=(const IXMLDomNodeList&) = delete;

  // Index outside 0..length-1: std::out_of_range "List index (<i>) out of bounds".
  IXMLDomNode* item(int32_t Index) const;
  int32_t length() const { return static_cast<int32_t>(items_.size()); }
  virtual void Clear();
  bool ReferenceOnly() const { return referenceOnly_; }
  void SetReferenceOnly(bool Value) { referenceOnly_ = Value; }

  void Add(IXMLDomNode* Node) { items_.push_back(Node); }
  // Takes Node out of the list without freeing it; false when absent.
  bool Remove(IXMLDomNode* Node);
  int32_t IndexOf(const IXMLDomNode* Node) const;

  // Writes each node with WriteNode.
  void SaveToStream(TStream& Stream) const;
  // FindNode of each node in order; the first hit.
  IXMLDomNode* FindNode(const std::string& Name, int32_t Depth, TSearchFlags Flags) const;

 private:
  std::vector<IXMLDomNode*> items_;
  bool referenceOnly_ = false;
};

// ---------------------------------------------------------------------------
// One element. It owns its child list (which owns the children) and its
// attribute list, and knows its parent but not its document. Names compare
// byte-wise, case-sensitively. Not thread-safe.
class IXMLDomNode {
 public:
  IXMLDomNode() = default;
  virtual ~IXMLDomNode();
  IXMLDomNode(const IXMLDomNode&) = delete;
  IXMLDomNode& operator=(const IXMLDomNode&) = delete;

  // Frees the children and attributes, empties text and raw attribute text;
  // name, prefix, parent and level stay.
  void ClearContent();
  // Node's parent becomes this node, its level this level + 1; this node's
  // child list owns it from then on. Returns Node.
  virtual IXMLDomNode* AddChildNode(IXMLDomNode* Node);
  // A new child filled from a whole start tag such as '<D:href a="1">'.
  virtual IXMLDomNode* AddChildFromText(const std::string& TagText);
  // Detach, then NewParent->AddChildNode(this).
  IXMLDomNode* MoveToParent(IXMLDomNode* NewParent);
  // Out of the parent's child list without being freed (parent and level
  // stay); the caller adds it elsewhere or frees it.
  void Detach();
  // Out of the parent's list, and freed. The node must not be used after.
  void DeleteNode();

  const std::string& nodeName() const { return name_; }
  const std::string& baseName() const { return name_; }
  const std::string& prefix() const { return prefix_; }
  const std::string& text() const { return text_; }
  Variant nodeValue() const { return Variant(text_); }
  // Splits Name at its first ":"; without one the old prefix stays.
  void SetNodeName(const std::string& Name);
  // The value as text, entities decoded ('a &amp; b' stores 'a & b').
  void SetTextValue(const Variant& Value);

  IXMLDomNode* parentNode() const { return parent_; }
  IXMLDomNode* firstChild() const;
  // The next node in the parent's child list; a walk over all siblings takes
  // time in proportion to their number.
  IXMLDomNode* nextSibling() const;
  bool hasChildNodes() const;
  // No child nodes and no text.
  bool IsEmpty() const;
  // The child list, created empty on first use.
  IXMLDomNodeList* childNodes();
  // The child list as it stands; nullptr when none was ever made.
  IXMLDomNodeList* ChildList() const { return childList_; }
  // The attribute list, made from the raw attribute text on first use.
  TIEDXMLAttributes* attributes();
  std::string getAttribute(const std::string& Name);
  // Copies Attributes' entries and raw text into this node's list.
  void SetAttributes(const TIEDXMLAttributes& Attributes);
  // The direct child of that local name; when none and AutoCreate is set, a
  // new child of that name (a prefix before ":" split off).
  IXMLDomNode* ChildByName(const std::string& Name);
  // Depth 1 tests this node, 2 also its children, and so on, depth-first.
  // Any depth of nesting is searched without using up the stack.
  IXMLDomNode* FindNode(const std::string& Name, int32_t Depth, TSearchFlags Flags);
  // "<name>" [" " raw attributes] [" = " text].
  std::string DisplayText();

  // Not supported: each shows a warning and does nothing else.
  IXMLDomNode* nextNode();
  void* ownerDocument();
  void AppendChild(IXMLDomNode* Node);
  void setAttribute(const std::string& Name, const Variant& Value);
  void removeAttribute(const std::string& Name);

  // ---- Used by the parser and the writer ----
  // Name, prefix and raw attribute text from a whole tag, "<" to ">".
  void SetFromTagText(const char* Chars, int32_t Length);
  void SetQualifiedName(const char* Chars, int32_t Length);
  // One blank + the characters trimmed of tabs, CR, LF and blanks; an
  // existing attribute list is filled again from it.
  void SetAttributeText(const char* Chars, int32_t Length);
  // The characters with entities decoded.
  void SetText(const char* Chars, int32_t Length);
  // The node and its subtree, each element on a line of its own indented by
  // level (4 blanks a level, at most 64 levels deep), text escaped. Any depth of nesting is written
  // without using up the stack. Stream errors pass on.
  void WriteNode(TStream& Stream);

  const std::string& RawAttributeText() const { return rawAttributes_; }
  int32_t Level = 0;
  bool AutoCreate = true;

 private:
  friend class IXMLDomNodeList;
  std::string name_;
  std::string prefix_;
  IXMLDomNode* parent_ = nullptr;
  IXMLDomNodeList* childList_ = nullptr;
  TIEDXMLAttributes* attributes_ = nullptr;
  std::string rawAttributes_;
  std::string text_;
  // Where this node was last seen in its parent's child list; checked before
  // use, so a stale value only costs a search.
  mutable int32_t siblingIndex_ = -1;
};

// ---------------------------------------------------------------------------
// A document: a root node named "root" (level 0) whose children are the
// top-level nodes of the text (an XML declaration becomes a node "?xml").
// One thread at a time.
class IXMLDomDocument {
 public:
  IXMLDomDocument();
  virtual ~IXMLDomDocument();
  IXMLDomDocument(const IXMLDomDocument&) = delete;
  IXMLDomDocument& operator=(const IXMLDomDocument&) = delete;

  IXMLDomNode* Root() const { return root_; }
  // The first top-level node (the "?xml" node when the text had a
  // declaration); nullptr when there is none.
  IXMLDomNode* documentElement() const;
  // Pattern "[//]prefix:Name" or "...Name/*": the nodes named Name directly
  // under each top-level node (or, with "/*", their children), in document
  // order. The caller owns the returned reference-only list.
  IXMLDomNodeList* selectNodes(const std::string& Pattern) const;

  // Replaces the tree by the one parsed from Text ("" empties it).
  void loadXML(const std::string& Text);
  // From the stream's position to its end, up to a zero byte; nothing left
  // keeps the old tree. Stream errors pass on.
  void LoadFromStream(TStream& Stream);
  // Opens the file for reading; open errors throw EFOpenError.
  void load(const std::string& FileName);
  // Builds the tree under Parent from the text of the current load.
  virtual void Parse(IXMLDomNode* Parent);

  void SaveToStream(TStream& Stream) const;
  // Writes the file through a temporary beside it, so an existing file is
  // replaced whole or left as it was. Throws the stream errors.
  void save(const std::string& FileName) const;
  void SaveToFile(const std::string& FileName) const { save(FileName); }
  // Exactly what SaveToStream writes.
  std::string xml() const;

  // Not supported: each shows a warning and does nothing else.
  void transformNodeToObject(void* Stylesheet, void* Output);
  IXMLDomNode* CreateCDATASection(const std::string& Data);

  IXMLDOMParseError* parseError() const { return parseError_; }
  bool async = false;
  bool parsed = false;

 private:
  void ReplaceTree(const std::string& Text);

  IXMLDomNode* root_;
  IXMLDOMParseError* parseError_;
  std::string source_;  // the text of the load in progress
};

// ---------------------------------------------------------------------------
// The component wrapper: owns one document (and whatever document is set).
class TIEDXML {
 public:
  using TNotifyEvent = std::function<void(TIEDXML* Sender)>;

  explicit TIEDXML(void* Owner = nullptr);
  virtual ~TIEDXML();
  TIEDXML(const TIEDXML&) = delete;
  TIEDXML& operator=(const TIEDXML&) = delete;

  IXMLDomDocument* Document() const { return document_; }
  // Stores Value without freeing the old document (the caller keeps that).
  void SetDocument(IXMLDomDocument* Value) { document_ = Value; }

  virtual void LoadFromStream(TStream& Stream);  // then OnLoad
  virtual void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  void SaveToStream(TStream& Stream);  // OnSave first

  TNotifyEvent OnLoad;
  TNotifyEvent OnSave;

 private:
  IXMLDomDocument* document_;
};

// Entity decoding and escaping of the model: character references become
// their UTF-8 characters; &quot; &lt; &gt; &apos; &amp; and &nbsp; (a blank)
// are known; anything else stays as written.
std::string XmlDecodeEntities(const std::string& Text);
// Text content: & < > and the double quote as entities (backslash as &#92;).
std::string XmlEncodeText(const std::string& Text);
// Attribute values: as text, plus tab, LF and CR as character references.
std::string XmlEncodeAttribute(const std::string& Value);
