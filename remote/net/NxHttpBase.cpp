// The defaults of the HTTP transport interface and the extension table.
#include "remote/net/NxHttpBase.h"

#include <cctype>
#include <utility>

// Supplies the shared parts of an HTTP transport: the convenience requests end in the transport's
// own Execute, and a table gives MIME types by file extension. SetRequestBody stores a body that a
// later Request leaves to Execute by passing no request stream, while Delete drops it first. A
// body therefore has to be set before the request it belongs to.
void TNxHttpBase::Delete(const std::string& URL) {
  // A delete carries no body, whatever was prepared for another request.
  FreeRequestBody();
  Execute("DELETE", URL, nullptr, nullptr, nullptr);
}

void TNxHttpBase::SetRequestBody(const std::string& Text, const std::string&) {
  // Replaces any earlier body. Empty text still leaves a stream, so HasRequestBody is true
  // afterwards; the charset is not used here.
  RequestBody = std::make_unique<TMemoryStream>();
  if (!Text.empty()) RequestBody->Write(Text.data(), static_cast<int64_t>(Text.size()));
  // Writing left the position at the end, so it goes back for the body to be read from its start.
  RequestBody->Seek(0, soBeginning);
}

void TNxHttpBase::Request(const std::string& Method, const std::string& URL, TStringList* ResponseHeaders,
                          TStream* Response) {
  Execute(Method, URL, nullptr, ResponseHeaders, Response);
}

std::string MimeTypeFromExtension(const std::string& FileName) {
  const size_t Dot = FileName.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "v1.2/readme" has no extension.
  if (Dot == std::string::npos || FileName.find('/', Dot) != std::string::npos) return "binary/octet-stream";
  std::string Ext = FileName.substr(Dot);
  for (char& C : Ext) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".JPG", "image/jpeg"},
      {".JPEG", "image/jpeg"},
      {".JPE", "image/jpeg"},
      {".TIF", "image/tiff"},
      {".TIFF", "image/tiff"},
      {".GIF", "image/gif"},
      {".BMP", "image/bmp"},
      {".PNG", "image/png"},
      {".HTM", "text/html"},
      {".HTML", "text/html"},
      {".TXT", "text/plain"},
      {".TEXT", "text/plain"},
      {".XLS", "application/vnd.ms-excel"},
      {".XLSX", "application/vnd.ms-excel"},
      {".PPT", "application/vnd.ms-powerpoint"},
      {".PPS", "application/vnd.ms-powerpoint"},
      {".DOC", "application/msword"},
      {".DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".CSS", "text/css"},
      {".FLV", "video/x-flv"},
      {".SWF", "application/x-shockwave-flash"},
      {".CSV", "text/csv"},
      {".TSV", "text/tab-separated-values"},
      {".TAB", "text/tab-separated-values"},
      {".ODS", "application/x-vnd.oasis.opendocument.spreadsheet"},
      {".ODT", "application/vnd.oasis.opendocument.text"},
      {".RTF", "application/rtf"},
      {".SXW", "application/vnd.sun.xml.writer"},
      {".PDF", "application/pdf"},
      {".JS", "application/x-javascript"}};
  // Ext keeps its dot, as the table's keys do. Only the last extension counts, so "a.tar.gz" looks
  // up ".GZ" and gets the default.
  for (const auto& [Known, Type] : kTypes)
    if (Ext == Known) return Type;
  return "binary/octet-stream";
}
