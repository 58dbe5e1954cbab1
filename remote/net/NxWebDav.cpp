// The WebDAV client: request bodies and headers, sending with protocol
// traces, and the readers of multistatus, lock and OPTIONS replies.
#include "remote/net/NxWebDav.h"

#include <cctype>
#include <ctime>

#include "foundation/Basics.h"
#include "foundation/IEDIXML.h"
#include "foundation/NxGlobal.h"
#include "remote/net/NxHttpSBB.h"
#include "remote/net/NxHttpSynapse.h"
#include "remote/net/blcksock.h"

namespace {

constexpr int kMaxNesting = 64;

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

std::string Stamp() {
  const std::time_t Now = std::time(nullptr);
  std::tm T{};
  ::localtime_r(&Now, &T);
  char Buffer[32];
  std::strftime(Buffer, sizeof Buffer, "%Y-%m-%d %H:%M:%S", &T);
  return Buffer;
}

void Trace(const std::string& Text) {
  if (EnsureThreadLogFile()) TBlockSocket::LogText(Text);
}

// The trimmed text of the first child of that local name; "" when none.
std::string ChildText(IXMLDomNode* Node, const std::string& Name) {
  if (!Node) return {};
  for (IXMLDomNode* C = Node->firstChild(); C; C = C->nextSibling())
    if (C->baseName() == Name) return TrimStr(C->text());
  return {};
}

IXMLDomNode* Child(IXMLDomNode* Node, const std::string& Name) {
  for (IXMLDomNode* C = Node->firstChild(); C; C = C->nextSibling())
    if (C->baseName() == Name) return C;
  return nullptr;
}

}  // namespace

// ---- Name spaces, properties, locks, capabilities ------------------------------

TNxWebDAVNameSpace& TNxWebDAVNameSpaceList::Add(const std::string& Prefix, const std::string& NameSpace) {
  items_.push_back({Prefix, NameSpace});
  return items_.back();
}

const TNxWebDAVNameSpace* TNxWebDAVNameSpaceList::Find(const std::string& NameSpace) const {
  for (const TNxWebDAVNameSpace& N : items_)
    if (N.NameSpace == NameSpace) return &N;
  return nullptr;
}

std::string TNxWebDAVNameSpaceList::DavPrefix() const {
  const TNxWebDAVNameSpace* N = Find("DAV:");
  if (!N) throw ENxWebDAVError("Can not find DAV: namespace", "", -200);
  return N->Prefix;
}

TNxWebDAVProperty& TNxWebDAVPropertyList::Add() {
  items_.emplace_back();
  return items_.back();
}

void TNxWebDAVPropertyList::DropFailed() {
  std::erase_if(items_, [](const TNxWebDAVProperty& P) { return P.StatusCode >= 400; });
}

std::string TNxWebDAVPropertyList::QualifyName(const std::string& Name, const std::string& NameSpace) const {
  if (Name.find(':') != std::string::npos) return Name;
  if (NameSpace.empty()) return nameSpaces_->DavPrefix() + ":" + Name;
  const TNxWebDAVNameSpace* N = nameSpaces_->Find(NameSpace);
  if (!N) throw ENxWebDAVError("Can not find " + NameSpace + " namespace", "", -200);
  return N->Prefix + ":" + Name;
}

TNxWebDAVLock& TNxWebDAVLockList::Add() {
  items_.emplace_back();
  return items_.back();
}

TNxWebDAVLock* TNxWebDAVLockList::FindByHref(const std::string& Href) {
  for (TNxWebDAVLock& L : items_)
    if (Upper(L.Href) == Upper(Href)) return &L;
  return nullptr;
}

void TNxWebDAVCapabilities::Clear() {
  DAV.clear();
  PublicMethods.Clear();
  AllowedMethods.Clear();
}

void TNxWebDAVCapabilities::Parse(const TStringList& Headers) {
  Clear();
  // Header lines with their continuation lines joined.
  std::vector<std::string> Lines;
  for (int32_t I = 0; I < Headers.Count(); ++I) {
    const std::string& L = Headers.Strings(I);
    if (!L.empty() && (L[0] == ' ' || L[0] == '\t') && !Lines.empty())
      Lines.back() += " " + TrimStr(L);
    else
      Lines.push_back(L);
  }
  auto Value = [&](const std::string& Name) {
    for (const std::string& L : Lines) {
      const size_t Colon = L.find(':');
      if (Colon != std::string::npos && Upper(TrimStr(L.substr(0, Colon))) == Name) return TrimStr(L.substr(Colon + 1));
    }
    return std::string();
  };
  auto Split = [](const std::string& Text, TStringList& Out) {
    size_t Start = 0;
    for (;;) {
      const size_t Comma = Text.find(',', Start);
      const std::string Item = TrimStr(Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
      if (!Item.empty()) Out.Add(Item);
      if (Comma == std::string::npos) break;
      Start = Comma + 1;
    }
  };
  DAV = Value("DAV");
  Split(Value("PUBLIC"), PublicMethods);
  Split(Value("ALLOW"), AllowedMethods);
}

// ---- The client --------------------------------------------------------------

TNxWebDav::TNxWebDav(int32_t TransportKind, void* InOwner) : Owner(InOwner) {
  // Kind 2 is the second HTTPS set-up of our client; every other kind the
  // socket transport.
  if (TransportKind == 2)
    transport_ = std::make_unique<TNxHttpSBB>(this);
  else
    transport_ = std::make_unique<TNxHttpSynapse>(this);
  RequestNamespaces.Add("D", "DAV:");
  Reset();
}

TNxWebDav::~TNxWebDav() = default;

void TNxWebDav::Reset() {
  Capabilities.Clear();
  PropertyNames.Clear();
  Properties.Clear();
  ResponseNamespaces.Clear();
  Locks.Clear();
  LockTokens.Clear();
}

std::string TNxWebDav::NamespaceDeclarations() const {
  std::string Out;
  for (int32_t I = 0; I < RequestNamespaces.Count(); ++I)
    Out += " xmlns:" + RequestNamespaces.Items(I).Prefix + "=\"" + RequestNamespaces.Items(I).NameSpace + "\"";
  return Out;
}

std::string TNxWebDav::Declaration() const {
  return std::string("<?xml version=\"1.0\"") + (Encoding.empty() ? "" : " encoding=\"" + Encoding + "\"") + "?>";
}

std::string TNxWebDav::DepthLine() const {
  switch (Depth) {
    case wdDepth0: return "Depth: 0\r\n";
    case wdDepth1: return "Depth: 1\r\n";
    case wdDepthInfinity: return "Depth: infinity\r\n";
    default: return {};
  }
}

std::string TNxWebDav::IfLines(const std::string& Tag) const {
  std::string Out;
  for (int32_t I = 0; I < LockTokens.Count(); ++I)
    Out += "If: " + (Tag.empty() ? std::string() : "<" + Tag + ">") + "(<" + LockTokens.Strings(I) + ">)\r\n";
  return Out;
}

void TNxWebDav::SendRequest(const std::string& Method, const std::string& URL, const std::string& Body,
                            const std::string& Headers) {
  Trace(Stamp() + " WEBDAV REQUEST\r\n" + Body + "\r\n");
  transport_->ClearRequest();
  struct FreeBody {
    TNxHttpBase& T;
    ~FreeBody() { T.FreeRequestBody(); }
  } Free{*transport_};
  if (!Body.empty()) transport_->SetRequestBody(Body, Encoding);
  transport_->SetRequestHeaders(Headers);
  ResponseHeaders.Clear();
  TMemoryStream Reply;
  transport_->Request(Method, URL, &ResponseHeaders, &Reply);
  ResponseLines.SetText(Reply.DataString());
  Trace(Stamp() + " RESPONSE\r\n" + ResponseLines.Text() + "\r\n");
}

IXMLDomNode* TNxWebDav::ParseResponse(IXMLDomDocument& Doc) {
  ResponseUtf8 = ResponseLines.Count() > 0 && Upper(ResponseLines.Strings(0)).find("UTF-8") != std::string::npos;
  if (ResponseLines.Count() > 0 && Upper(ResponseLines.Strings(0).substr(0, 5)) != "<?XML")
    ResponseLines.Insert(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  const std::string Text = ResponseLines.Text();
  Doc.loadXML(Text);
  IXMLDomNode* Root = Doc.Root();
  IXMLDomNode* Result = nullptr;
  if (Root && Root->ChildList() && Root->ChildList()->length() >= 2 && Root->firstChild()->baseName() == "?xml")
    Result = Root->firstChild()->nextSibling();
  if (!Result) {
    const std::string Reason = Text.empty() ? "empty reply" : "no element after the XML declaration";
    Trace(Stamp() + " INVALID WEBDAV RESPONSE: " + Reason + " (length of response:" + std::to_string(Text.size()) +
          ")\r\n" + Text + "\r\n");
    throw ENxWebDAVError("Bad server response", Reason, -201);
  }
  return Result;
}

void TNxWebDav::AddNamespaces(IXMLDomNode* Node) {
  TIEDXMLAttributes* A = Node->attributes();
  if (!A) return;
  for (int32_t I = 0; I < A->Count(); ++I) {
    std::string Name, Value;
    A->GetNameValue(I, Name, Value);
    std::string Lower = Name;
    for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    if (Lower.rfind("xmlns:", 0) == 0) ResponseNamespaces.Add(Name.substr(6), Value);
  }
}

int32_t TNxWebDav::StatusCodeOf(const std::string& Line) {
  std::string S = TrimStr(Line);
  const size_t Blank = S.find(' ');
  if (Blank == std::string::npos) return 0;
  S = TrimStr(S.substr(Blank + 1));
  const size_t Next = S.find(' ');
  if (Next == std::string::npos) return 0;
  const std::string Word = S.substr(0, Next);
  if (Word.empty() || Word.size() > 9 || Word.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<int32_t>(std::stol(Word));
}

std::string TNxWebDav::StatusTextOf(const std::string& Line, const std::string& Description) {
  if (!TrimStr(Description).empty()) return TrimStr(Description);
  const std::string S = TrimStr(Line);
  const size_t First = S.find(' ');
  if (First == std::string::npos) return {};
  const size_t Second = S.find(' ', First + 1);
  if (Second == std::string::npos) return {};
  return TrimStr(S.substr(Second + 1, 10000));
}

void TNxWebDav::DoProperty(const TNxWebDAVProperty& Item, const std::string& Description) {
  if (OnProperty) OnProperty(this, Item, Description);
}

void TNxWebDav::ForEachProp(IXMLDomNode* Result, int32_t ErrorCode,
                            const std::function<void(IXMLDomNode* Prop, IXMLDomNode* Propstat, IXMLDomNode* Response)>& Take) {
  ResponseNamespaces.Clear();
  AddNamespaces(Result);
  // Depth-first, each element's children in order; a reply nested deeper
  // than any WebDAV reply is not walked further.
  auto Walk = [&](auto&& Self, IXMLDomNode* Parent, int Level) -> void {
    if (Level > kMaxNesting) return;
    for (IXMLDomNode* K = Parent->firstChild(); K; K = K->nextSibling()) {
      AddNamespaces(K);
      if (K->baseName() != "prop") {
        Self(Self, K, Level + 1);
        continue;
      }
      IXMLDomNode* Propstat = K->parentNode();
      IXMLDomNode* Response = Propstat ? Propstat->parentNode() : nullptr;
      if (!Propstat || !Response || Response == Result->parentNode())
        throw ENxWebDAVError("Bad server response", ResponseLines.Text(), ErrorCode);
      Take(K, Propstat, Response);
    }
  };
  Walk(Walk, Result, 0);
}

void TNxWebDav::ReadProperties(IXMLDomNode* Result, TNxWebDAVPropertyList& List) {
  List.Clear();
  ForEachProp(Result, -1, [&](IXMLDomNode* K, IXMLDomNode* Propstat, IXMLDomNode* Response) {
    const std::string Href = ChildText(Response, "href");
    const std::string StatusLine = ChildText(Propstat, "status");
    const int32_t Code = StatusCodeOf(StatusLine);
    const std::string Text = StatusTextOf(StatusLine, ChildText(Propstat, "responsedescription"));
    for (IXMLDomNode* P = K->firstChild(); P; P = P->nextSibling()) {
      TNxWebDAVProperty& Item = List.Add();
      Item.Href = Href;
      Item.StatusCode = Code;
      Item.StatusText = Text;
      Item.Name = P->baseName();
      Item.Value = P->text();
      if (Item.Value.empty() && P->firstChild()) Item.Value = P->firstChild()->baseName();
      DoProperty(Item, P->DisplayText());
    }
  });
  List.DropFailed();
}

void TNxWebDav::ReadResponses(IXMLDomNode* Result) {
  Properties.Clear();
  ResponseNamespaces.Clear();
  AddNamespaces(Result);
  for (IXMLDomNode* R = Result->firstChild(); R; R = R->nextSibling()) {
    AddNamespaces(R);
    TNxWebDAVProperty& Item = Properties.Add();
    Item.Href = ChildText(R, "href");
    const std::string StatusLine = ChildText(R, "status");
    Item.StatusCode = StatusCodeOf(StatusLine);
    Item.StatusText = StatusTextOf(StatusLine, ChildText(R, "responsedescription"));
  }
  Properties.DropFailed();
}

bool TNxWebDav::ReadActiveLock(IXMLDomNode* Element, TNxWebDAVLock& Lock, int Level) {
  bool Found = false;
  if (Level > kMaxNesting) return false;
  for (IXMLDomNode* A = Element->firstChild(); A; A = A->nextSibling()) {
    if (A->baseName() != "activelock") {
      Found = ReadActiveLock(A, Lock, Level + 1);
      continue;
    }
    Found = true;
    Lock.Timeout = ChildText(A, "timeout");
    IXMLDomNode* Token = Child(A, "locktoken");
    if (!Token) throw ENxWebDAVError("Bad server response", ResponseLines.Text(), -201);
    Lock.LockToken = ChildText(Token, "href");
    if (IXMLDomNode* T = Child(A, "locktype"); T && T->firstChild()) Lock.LockType = T->firstChild()->baseName();
    if (IXMLDomNode* O = Child(A, "owner")) Lock.Owner = ChildText(O, "href");
    if (IXMLDomNode* S = Child(A, "lockscope"); S && S->firstChild()) {
      if (S->firstChild()->baseName() == "exclusive") Lock.Scope = 0;
      if (S->firstChild()->baseName() == "shared") Lock.Scope = 1;
    }
  }
  return Found;
}

void TNxWebDav::ReadLocks(IXMLDomNode* Result) {
  Locks.Clear();
  ForEachProp(Result, -201, [&](IXMLDomNode* K, IXMLDomNode* Propstat, IXMLDomNode* Response) {
    TNxWebDAVLock& Lock = Locks.Add();
    Lock.Href = ChildText(Response, "href");
    const std::string StatusLine = ChildText(Propstat, "status");
    Lock.StatusCode = StatusCodeOf(StatusLine);
    Lock.StatusText = StatusTextOf(StatusLine, ChildText(Propstat, "responsedescription"));
    if (!ReadActiveLock(K, Lock)) Locks.Delete(Locks.Count() - 1);
  });
  for (int32_t I = 0; I < Locks.Count(); ++I) {
    const TNxWebDAVLock& L = Locks.Items(I);
    if (L.StatusCode > 399)
      throw ENxWebDAVError(L.StatusText + " - error occured while processing " + L.Href + " " + L.LockToken,
                           ResponseLines.Text(), L.StatusCode);
  }
}

// ---- Operations ----------------------------------------------------------------

void TNxWebDav::PropFind(const std::string& URL, int32_t Kind) {
  std::string Body;
  if (Kind == 1) {
    Body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
        "<D:getlastmodified/><D:getcontentlength/></D:prop></D:propfind>";
  } else if (Kind != 2) {
    const std::string D = RequestNamespaces.DavPrefix();
    Body = Declaration() + "<" + D + ":propfind" + NamespaceDeclarations() + "><" + D + ":allprop/></" + D +
           ":propfind>";
  }
  SendRequest("PROPFIND", URL, Body, DepthLine());
  IXMLDomDocument Doc;
  ReadProperties(ParseResponse(Doc), Properties);
}

void TNxWebDav::PropFindProps(const std::string& URL, const std::vector<std::string>& Names) {
  const std::string D = RequestNamespaces.DavPrefix();
  std::string Body = Declaration() + "<" + D + ":propfind" + NamespaceDeclarations() + "><" + D + ":prop>";
  for (const std::string& N : Names) Body += "<" + (N.find(':') != std::string::npos ? N : D + ":" + N) + "/>";
  Body += "</" + D + ":prop></" + D + ":propfind>";
  SendRequest("PROPFIND", URL, Body, DepthLine());
  IXMLDomDocument Doc;
  ReadProperties(ParseResponse(Doc), Properties);
}

std::string TNxWebDav::GetPropertyValue(const std::string& URL, const std::string& Name) {
  PropFindProps(URL, {Name});
  return Properties.Count() == 1 ? Properties.Items(0).Value : std::string();
}

void TNxWebDav::PropFindNames(const std::string& URL) {
  const std::string D = RequestNamespaces.DavPrefix();
  SendRequest("PROPFIND", URL,
              Declaration() + "<" + D + ":propfind" + NamespaceDeclarations() + "><" + D + ":propname/></" + D +
                  ":propfind>",
              DepthLine());
  IXMLDomDocument Doc;
  ReadProperties(ParseResponse(Doc), PropertyNames);
}

void TNxWebDav::PropPatch(const std::string& URL, const std::vector<std::string>& Names,
                          const std::vector<std::string>& Values, bool RawNames, const std::string& Prefix,
                          const std::string& Declarations) {
  if (Names.size() != Values.size()) throw ENxWebDAVError("The property set is invalid", "", -202);
  const std::string D = RequestNamespaces.DavPrefix();
  const std::string P = Prefix.empty() ? D : Prefix;
  std::string Elements;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (RawNames) {
      Elements += "<" + Names[I] + ">" + Values[I] + "</" + Names[I].substr(0, Names[I].find(' ')) + ">";
    } else {
      const std::string Q = Names[I].find(':') != std::string::npos ? Names[I] : P + ":" + Names[I];
      Elements += "<" + Q + ">" + Values[I] + "</" + Q + ">";
    }
  }
  const std::string Body = Declaration() + "<" + D + ":propertyupdate" + Declarations + "><" + D + ":set><" + D +
                           ":prop>" + Elements + "</" + D + ":prop></" + D + ":set></" + D + ":propertyupdate>";
  Trace(Stamp() + " WEBDAV PROPPATCH\r\n" + URL + "\r\n" + Body + "\r\n");
  SendRequest("PROPPATCH", URL, Body, IfLines({}));
  IXMLDomDocument Doc;
  ReadProperties(ParseResponse(Doc), Properties);
}

void TNxWebDav::PropPatchValue(const std::string& URL, const std::string& Name, const std::string& Value) {
  PropPatch(URL, {Name}, {Value}, false, {}, NamespaceDeclarations());
}

void TNxWebDav::PropPatchRemove(const std::string& URL, const std::vector<std::string>& Names) {
  const std::string D = RequestNamespaces.DavPrefix();
  std::string Body = Declaration() + "<" + D + ":propertyupdate" + NamespaceDeclarations() + "><" + D + ":remove><" +
                     D + ":prop>";
  for (const std::string& N : Names) Body += "<" + (N.find(':') != std::string::npos ? N : D + ":" + N) + "/>";
  Body += "</" + D + ":prop></" + D + ":remove></" + D + ":propertyupdate>";
  SendRequest("PROPPATCH", URL, Body, IfLines({}));
  IXMLDomDocument Doc;
  ReadProperties(ParseResponse(Doc), Properties);
}

void TNxWebDav::MkCol(const std::string& URL) {
  SendRequest("MKCOL", URL, {}, {});
  ResponseNamespaces.Clear();
  Properties.Clear();
}

void TNxWebDav::AfterMultistatus() {
  if (transport_->ResultCode() == 207) {
    IXMLDomDocument Doc;
    ReadResponses(ParseResponse(Doc));
  } else {
    ResponseNamespaces.Clear();
    Properties.Clear();
  }
}

void TNxWebDav::Delete(const std::string& URL, TStringList* Headers) {
  SendRequest("DELETE", URL, {}, IfLines({}));
  if (Headers) Headers->Assign(ResponseHeaders);
  AfterMultistatus();
}

void TNxWebDav::Copy(const std::string& Source, const std::string& Destination, bool Overwrite) {
  std::string H = "Destination: " + Destination + "\r\n";
  if (!Overwrite) H += "Overwrite: F\r\n";
  const std::string Further = TrimStr(IfLines(Destination));
  if (!Further.empty()) H += Further + "\r\n";
  SendRequest("COPY", Source, {}, H + DepthLine());
  AfterMultistatus();
}

void TNxWebDav::Move(const std::string& Source, const std::string& Destination, bool Overwrite,
                     const std::string& ExtraHeaders) {
  std::string H = "Destination: " + Destination + "\r\n";
  if (!Overwrite) H += "Overwrite: F\r\n";
  std::string Further = TrimStr(IfLines({}));
  if (!Further.empty() && !ExtraHeaders.empty())
    Further += "\r\n" + ExtraHeaders;
  else if (Further.empty())
    Further = ExtraHeaders;
  Further = TrimStr(Further);
  if (!Further.empty()) H += Further + "\r\n";
  SendRequest("MOVE", Source, {}, H + DepthLine());
  AfterMultistatus();
}

std::string TNxWebDav::Lock(const std::string& URL) {
  const std::string D = RequestNamespaces.DavPrefix();
  std::string Body = Declaration() + "<" + D + ":lockinfo" + NamespaceDeclarations() + "><" + D + ":lockscope><" + D +
                     ":" + (LockScope == 1 ? "shared" : "exclusive") + "/></" + D + ":lockscope><" + D +
                     ":locktype><" + D + ":write/></" + D + ":locktype>";
  if (!LockOwner.empty()) Body += "<" + D + ":owner><" + D + ":href>" + LockOwner + "</" + D + ":href></" + D + ":owner>";
  Body += "</" + D + ":lockinfo>";
  std::string H = LockTimeout.empty() ? std::string() : "Timeout: " + LockTimeout + "\r\n";
  SendRequest("LOCK", URL, Body, H + DepthLine());
  const std::string Type = transport_->ContentType();
  if (Type.rfind("text/xml", 0) != 0 && Type.rfind("application/xml", 0) != 0) return {};
  IXMLDomDocument Doc;
  IXMLDomNode* Result = ParseResponse(Doc);
  TNxWebDAVLock Item;
  // The reply is a prop element holding lockdiscovery.
  (void)ReadActiveLock(Result, Item);
  if (!Item.LockToken.empty()) LockTokens.Add(Item.LockToken);
  return Item.LockToken;
}

void TNxWebDav::RefreshLock(const std::string& URL, const std::string& Token) {
  std::string H = LockTimeout.empty() ? std::string() : "Timeout: " + LockTimeout + "\r\n";
  if (!Token.empty()) H += "If: (<" + Token + ">)\r\n";
  SendRequest("LOCK", URL, {}, H);
  if (!Token.empty() && LockTokens.IndexOf(Token) < 0) LockTokens.Add(Token);
}

void TNxWebDav::Unlock(const std::string& URL, const std::string& Token) {
  SendRequest("UNLOCK", URL, {}, Token.empty() ? std::string() : "Lock-Token: <" + Token + ">\r\n");
  if (const int32_t I = LockTokens.IndexOf(Token); !Token.empty() && I >= 0) LockTokens.Delete(I);
}

void TNxWebDav::LockDiscovery(const std::string& URL) {
  const std::string D = RequestNamespaces.DavPrefix();
  SendRequest("PROPFIND", URL,
              Declaration() + "<" + D + ":propfind" + NamespaceDeclarations() + "><" + D + ":prop><" + D +
                  ":lockdiscovery/></" + D + ":prop></" + D + ":propfind>",
              DepthLine());
  IXMLDomDocument Doc;
  ReadLocks(ParseResponse(Doc));
}

void TNxWebDav::Options(const std::string& URL) {
  TStringList Headers;
  transport_->Request("OPTIONS", URL, &Headers, nullptr);
  Capabilities.Parse(Headers);
}

void TNxWebDav::CustomRequest(const std::string& Method, const std::string& URL, const std::string& Body) {
  SendRequest(Method, URL, Body, {});
}
