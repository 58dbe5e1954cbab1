// Helpers shared by the files of the document-service back-end.
#pragma once

#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/IEDIXML.h"
#include "remote/net/httpsend.h"

namespace gdocs {

inline const std::string kResumableRel = "http://schemas.google.com/g/2005#resumable-edit-media";
inline const std::string kKindScheme = "http://schemas.google.com/g/2005#kind";
inline const std::string kFolderTerm = "http://schemas.google.com/docs/2007#folder";
inline const std::string kAtomNs = "http://www.w3.org/2005/Atom";
inline const std::string kDocsNs = "http://schemas.google.com/docs/2007";

// What one Atom entry says of its item.
struct TEntryFields {
  std::string Title;
  TDateTime Updated = 0;
  std::string EditLink;
  std::string SelfLink;
  std::vector<std::string> Parents;
  std::string ContentUrl;
  std::string ResourceId;
  std::string Category;  // the raw attributes of the kind category
  int64_t Size = 0;
};

void Log(const std::string& Text);
void RunLogAny(const std::string& Text);
std::string Upper(std::string S);
bool Contains(const std::string& Text, const std::string& Part);
// A text longer than 2 characters in single (or double) quotes loses them.
std::string StripQuotes(const std::string& Text);
std::string Attribute(IXMLDomNode* Node, const std::string& Name);
// The extension of the last component (with its dot), "" when none.
std::string ExtensionOf(const std::string& Name);
std::string LastComponent(const std::string& Path);
IXMLDomNode* TopElement(IXMLDomDocument& Doc, const std::string& Name);
std::string ReplyStatus(THTTPSend& Http);
TEntryFields ReadEntry(IXMLDomNode* Entry);

}  // namespace gdocs

class TdmGoogle;
// Makes B the back-end whose request runs in this thread while it lives.
class TGoogleActiveScope {
 public:
  explicit TGoogleActiveScope(TdmGoogle* B);
  ~TGoogleActiveScope();
  TGoogleActiveScope(const TGoogleActiveScope&) = delete;
  TGoogleActiveScope& operator=(const TGoogleActiveScope&) = delete;

 private:
  TdmGoogle* saved_;
};
// The client's cancel question: the running request's back-end aborted or
// its run cancelled.
bool GoogleCancelQuery();

// Records Key with its three data entries (a new index n for a new path, the
// entries of a known path overwritten). The caller holds S.Lock.
void StoreInCache(tSyncProfilePrep::TGoogleDocsRunState& S, const std::string& Key, const std::string& Id,
                  const std::string& ContentUrl, const std::string& EditLink);
