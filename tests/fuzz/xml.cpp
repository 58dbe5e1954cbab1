// Fuzzes the XML parser, the model's walks and attribute splitting, search,
// selection and the writer, as a server reply would meet them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/IEDIXML.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  IXMLDomDocument Doc;
  Doc.loadXML(fuzz::Text(Data, Size));
  // Every node, its attributes and its siblings.
  std::vector<IXMLDomNode*> Todo{Doc.Root()};
  while (!Todo.empty()) {
    IXMLDomNode* N = Todo.back();
    Todo.pop_back();
    TIEDXMLAttributes* A = N->attributes();
    for (int32_t I = 0; I < A->Count(); ++I) (void)A->AttributeItems(I);
    (void)N->getAttribute("href");
    (void)N->DisplayText();
    for (IXMLDomNode* C = N->firstChild(); C; C = C->nextSibling()) Todo.push_back(C);
  }
  (void)Doc.Root()->FindNode("response", 1 << 30, 0);
  (void)Doc.Root()->FindNode("Key", 1 << 30, schPartial | schExcludeSelf);
  std::unique_ptr<IXMLDomNodeList> Selected(Doc.selectNodes("//D:response/*"));
  // The written text grows with the input, also for deep trees (the
  // indentation stops growing at 64 levels), and reads back.
  const std::string Written = Doc.xml();
  if (Written.size() > 1024 * (Size + 1)) std::abort();
  IXMLDomDocument Back;
  Back.loadXML(Written);
  return 0;
}
