// Fuzzes the XML parser, the model's walks and attribute splitting, search,
// selection and the writer, as a server reply would meet them.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/IEDIXML.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  IXMLDomDocument Doc;
  Doc.loadXML(fuzz::Text(Data, Size));
  // Every node, its attributes and its siblings.
  int64_t Nodes = 0, Deepest = 0;
  std::vector<IXMLDomNode*> Todo{Doc.Root()};
  while (!Todo.empty()) {
    IXMLDomNode* N = Todo.back();
    Todo.pop_back();
    ++Nodes;
    if (N->Level > Deepest) Deepest = N->Level;
    TIEDXMLAttributes* A = N->attributes();
    for (int32_t I = 0; I < A->Count(); ++I) (void)A->AttributeItems(I);
    (void)N->getAttribute("href");
    (void)N->DisplayText();
    for (IXMLDomNode* C = N->firstChild(); C; C = C->nextSibling()) Todo.push_back(C);
  }
  (void)Doc.Root()->FindNode("response", 1 << 30, 0);
  (void)Doc.Root()->FindNode("Key", 1 << 30, schPartial | schExcludeSelf);
  std::unique_ptr<IXMLDomNodeList> Selected(Doc.selectNodes("//D:response/*"));
  // Writing indents every level by four blanks: a deep tree gives text that
  // grows with the square of its depth, so only modest trees are written.
  if (Deepest * Deepest * 4 + Nodes * 64 < 4000000) {
    IXMLDomDocument Back;
    Back.loadXML(Doc.xml());
  }
  return 0;
}
