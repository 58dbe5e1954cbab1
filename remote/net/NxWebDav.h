// TNxWebDav: the WebDAV client. It owns one HTTP transport, builds the
// request bodies of PROPFIND, PROPPATCH, LOCK and their kin as XML text,
// sends every WebDAV method, reads multistatus replies into properties,
// name spaces and locks, reads OPTIONS answers into capabilities, and keeps
// the lock tokens it obtained so that later requests carry them in If
// headers. Plain GET and PUT go straight to the transport. HTTP error
// statuses of plain answers raise nothing: callers read ResultCode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "remote/net/NxHttpBase.h"

class IXMLDomNode;
class IXMLDomDocument;

// A WebDAV failure: Code (the inherited one) is -200 (undeclared name
// space), -201 or -1 (bad reply), -202 (unequal property set) or a lock's
// status; ResponseText the parser's reason or the reply.
class ENxWebDAVError : public ENxSocketError {
 public:
  ENxWebDAVError(const std::string& Message, const std::string& InResponseText, int64_t InCode)
      : ENxSocketError(Message, InCode), ResponseText(InResponseText) {}
  std::string ResponseText;
};

struct TNxWebDAVNameSpace {
  std::string Prefix;     // without colon ("D")
  std::string NameSpace;  // the URI ("DAV:")
};

class TNxWebDAVNameSpaceList {
 public:
  TNxWebDAVNameSpace& Add(const std::string& Prefix, const std::string& NameSpace);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TNxWebDAVNameSpace& Items(int32_t Index) const { return items_.at(static_cast<size_t>(Index)); }
  void Clear() { items_.clear(); }
  // The first entry of exactly that URI; nullptr when none.
  const TNxWebDAVNameSpace* Find(const std::string& NameSpace) const;
  // The prefix of "DAV:"; ENxWebDAVError -200 when none is declared.
  std::string DavPrefix() const;

 private:
  std::vector<TNxWebDAVNameSpace> items_;
};

struct TNxWebDAVProperty {
  std::string Name;   // local name ("getlastmodified")
  std::string Value;  // the text; for an element with children only, its first child's local name
  int32_t StatusCode = 0;
  std::string StatusText;
  std::string Href;  // as the server wrote it, trimmed
};

class TNxWebDAVPropertyList {
 public:
  explicit TNxWebDAVPropertyList(const TNxWebDAVNameSpaceList* InNameSpaces) : nameSpaces_(InNameSpaces) {}
  TNxWebDAVProperty& Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TNxWebDAVProperty& Items(int32_t Index) { return items_.at(static_cast<size_t>(Index)); }
  const TNxWebDAVProperty& Items(int32_t Index) const { return items_.at(static_cast<size_t>(Index)); }
  void Clear() { items_.clear(); }
  // Drops the items with a status of 400 or more (order kept).
  void DropFailed();
  // Name unchanged when it holds a colon; else the prefix of NameSpace (of
  // "DAV:" when empty) in the response name spaces, ":" and Name.
  std::string QualifyName(const std::string& Name, const std::string& NameSpace = {}) const;

 private:
  const TNxWebDAVNameSpaceList* nameSpaces_;
  std::vector<TNxWebDAVProperty> items_;
};

struct TNxWebDAVLock {
  int32_t StatusCode = 0;
  std::string StatusText;
  std::string Href;
  std::string Timeout;
  std::string LockToken;
  std::string LockType;
  std::string Owner;
  uint8_t Scope = 0;  // 0 exclusive, 1 shared
};

class TNxWebDAVLockList {
 public:
  TNxWebDAVLock& Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TNxWebDAVLock& Items(int32_t Index) { return items_.at(static_cast<size_t>(Index)); }
  void Clear() { items_.clear(); }
  void Delete(int32_t Index) { items_.erase(items_.begin() + Index); }
  // The first lock of that href, letter case ignored; nullptr when none.
  TNxWebDAVLock* FindByHref(const std::string& Href);

 private:
  std::vector<TNxWebDAVLock> items_;
};

struct TNxWebDAVCapabilities {
  std::string DAV;
  TStringList PublicMethods;
  TStringList AllowedMethods;
  void Clear();
  // From the header lines of an OPTIONS answer (names in any case, folded
  // lines joined, items split at commas, trimmed, empty ones left out).
  void Parse(const TStringList& Headers);
};

enum TNxWebDAVDepth : uint8_t { wdNoDepth = 0, wdDepth0 = 1, wdDepth1 = 2, wdDepthInfinity = 3 };

class TNxWebDav {
 public:
  // Kind 2 asked for the secure transport of another library; every kind
  // gets the socket transport, which speaks https itself.
  TNxWebDav(int32_t TransportKind, void* InOwner);
  ~TNxWebDav();
  TNxWebDav(const TNxWebDav&) = delete;
  TNxWebDav& operator=(const TNxWebDav&) = delete;

  // Empties capabilities, property lists, response name spaces, locks and
  // lock tokens; settings stay.
  void Reset();
  // " xmlns:" + prefix + "=\"" + URI + "\"" for each request name space.
  std::string NamespaceDeclarations() const;
  void SetRequestNamespaces(const TNxWebDAVNameSpaceList& List) { RequestNamespaces = List; }

  // ---- Forwarded to the transport ----
  TNxHttpBase& Transport() { return *transport_; }
  void Disconnect() { transport_->Disconnect(); }
  void Abort() { transport_->Abort(); }
  void ResetAbort() { transport_->ResetAbort(); }
  void Get(const std::string& URL, TStream& Stream) { transport_->Get(URL, Stream); }
  void Put(const std::string& URL, TStream& Stream) { transport_->Put(URL, Stream); }
  int32_t ResultCode() { return transport_->ResultCode(); }

  // ---- WebDAV operations (absolute URLs) ----
  // Kind 1: the three properties a listing needs; 2: no body; else allprop.
  void PropFind(const std::string& URL, int32_t Kind);
  void PropFindProps(const std::string& URL, const std::vector<std::string>& Names);
  std::string GetPropertyValue(const std::string& URL, const std::string& Name);
  void PropFindNames(const std::string& URL);
  void PropPatch(const std::string& URL, const std::vector<std::string>& Names, const std::vector<std::string>& Values,
                 bool RawNames, const std::string& Prefix, const std::string& Declarations);
  void PropPatchValue(const std::string& URL, const std::string& Name, const std::string& Value);
  void PropPatchRemove(const std::string& URL, const std::vector<std::string>& Names);
  void MkCol(const std::string& URL);
  void Delete(const std::string& URL, TStringList* Headers = nullptr);
  void Copy(const std::string& Source, const std::string& Destination, bool Overwrite);
  void Move(const std::string& Source, const std::string& Destination, bool Overwrite,
            const std::string& ExtraHeaders = {});
  std::string Lock(const std::string& URL);
  void RefreshLock(const std::string& URL, const std::string& Token);
  void Unlock(const std::string& URL, const std::string& Token);
  void LockDiscovery(const std::string& URL);
  void Options(const std::string& URL);
  void CustomRequest(const std::string& Method, const std::string& URL, const std::string& Body);

  // ---- State ----
  void* Owner = nullptr;
  TNxWebDAVNameSpaceList RequestNamespaces;
  TNxWebDAVNameSpaceList ResponseNamespaces;
  TNxWebDAVPropertyList PropertyNames{&ResponseNamespaces};
  TNxWebDAVPropertyList Properties{&ResponseNamespaces};
  TNxWebDAVDepth Depth = wdNoDepth;
  TStringList ResponseLines;
  std::string Encoding;
  TNxWebDAVCapabilities Capabilities;
  // Sender, property, its description ("<name>" [" " attributes] [" = " text]).
  std::function<void(TNxWebDav*, const TNxWebDAVProperty&, const std::string&)> OnProperty;
  std::string LockTimeout = "Infinite, Second-86400";
  std::string LockOwner;
  uint8_t LockScope = 0;
  TNxWebDAVLockList Locks;
  TStringList LockTokens;
  TStringList ResponseHeaders;
  bool ResponseUtf8 = false;

  // ---- Helpers (public for the tests) ----
  // Code of a status line ("HTTP/1.1 207 Multi-Status" gives 207); 0 when
  // it has not two blanks or the word is no number.
  static int32_t StatusCodeOf(const std::string& Line);
  static std::string StatusTextOf(const std::string& Line, const std::string& Description);

 private:
  void SendRequest(const std::string& Method, const std::string& URL, const std::string& Body,
                   const std::string& Headers);
  IXMLDomNode* ParseResponse(IXMLDomDocument& Doc);
  // Calls Take for every "prop" element of a reply with its propstat and
  // response; a "prop" outside a response raises "Bad server response" with
  // ErrorCode.
  void ForEachProp(IXMLDomNode* Result, int32_t ErrorCode,
                   const std::function<void(IXMLDomNode* Prop, IXMLDomNode* Propstat, IXMLDomNode* Response)>& Take);
  void ReadProperties(IXMLDomNode* Result, TNxWebDAVPropertyList& List);
  void ReadResponses(IXMLDomNode* Result);
  void ReadLocks(IXMLDomNode* Result);
  bool ReadActiveLock(IXMLDomNode* Element, TNxWebDAVLock& Lock, int Level = 0);
  void AddNamespaces(IXMLDomNode* Node);
  std::string Declaration() const;
  std::string DepthLine() const;
  std::string IfLines(const std::string& Tag) const;
  void AfterMultistatus();
  void DoProperty(const TNxWebDAVProperty& Item, const std::string& Description);

  std::unique_ptr<TNxHttpBase> transport_;
};
