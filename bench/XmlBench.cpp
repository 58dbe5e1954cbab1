// Times walks of a wide XML document (siblings by nextSibling, attributes by
// index and written back) at N and 4N items, and prints each time with its
// ratio to the N run: about 4 means linear, about 16 quadratic.
// Usage: xml_bench [N]   (default 40000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "foundation/IEDIXML.h"

namespace {

double Seconds(const std::function<void()>& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double WalkSiblings(int N) {
  std::string Text = "<r>";
  for (int I = 0; I < N; ++I) Text += "<a/>";
  IXMLDomDocument Doc;
  Doc.loadXML(Text + "</r>");
  int Seen = 0;
  const double T = Seconds([&] {
    for (IXMLDomNode* C = Doc.documentElement()->firstChild(); C; C = C->nextSibling()) ++Seen;
  });
  if (Seen != N) std::fprintf(stderr, "walked %d of %d siblings\n", Seen, N);
  return T;
}

double UseAttributes(int N) {
  std::string Text = "<r";
  for (int I = 0; I < N; ++I) Text += " a" + std::to_string(I) + "=\"v\"";
  IXMLDomDocument Doc;
  Doc.loadXML(Text + "/>");
  return Seconds([&] {
    TIEDXMLAttributes* A = Doc.documentElement()->attributes();
    std::string Name, Value;
    for (int32_t I = 0; I < A->Count(); ++I) A->GetNameValue(I, Name, Value);
    (void)Doc.xml();
  });
}

void Report(const char* What, double (*Run)(int), int N) {
  const double Base = Run(N);
  const double Four = Run(4 * N);
  std::printf("%-28s N=%-7d %8.3f s   4N %8.3f s   ratio %5.1f\n", What, N, Base, Four, Base > 0 ? Four / Base : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int N = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40000;
  Report("siblings by nextSibling", WalkSiblings, N);
  Report("attributes split and written", UseAttributes, N);
  return 0;
}
