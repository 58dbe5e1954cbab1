// URL, entity, XML, list and cutting routines, the URL splitter, the file-type
// classifier, the link-value reader and the small portable routines.
#include "foundation/NxMacControls_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"

namespace {

// Changes ASCII letters only, whatever the locale. Text therefore keeps its length and UTF-8 bytes
// stay intact, so positions found in an upper-case copy are valid in the original.
char Upper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

std::string UpperText(std::string S) {
  for (char& C : S) C = Upper(C);
  return S;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string TrimBlanksAndBreaks(const std::string& S) { return TrimCharSet(S, "\t\n\r "); }

// Names are held without "&" and ";" because XmlUnescape compares them with the text between the
// two.
struct NamedEntity {
  const char* Name;  // without "&"
  char Value;
};
constexpr NamedEntity kEntities[] = {{"quot", '"'}, {"lt", '<'}, {"gt", '>'},
                                     {"apos", '\''}, {"amp", '&'}, {"nbsp", ' '}};

std::string StripEnclosingQuotes(const std::string& S) {
  // Both ends must carry a quote, and the length test keeps a lone quote from counting as both.
  // One pair at most is removed.
  if (S.size() >= 2 && S.front() == '"' && S.back() == '"') return S.substr(1, S.size() - 2);
  return S;
}

}  // namespace

// ---- URLs and entities -------------------------------------------------------

std::string UrlEncodeUntil(const std::string& Text, char Stop) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    // From Stop on, the text is copied as it stands, Stop included: "a b?c d" with Stop "?" gives
    // "a%20b?c d".
    if (Stop != '\0' && C == Stop) {
      Out.append(Text, I, std::string::npos);
      break;
    }
    const unsigned char B = static_cast<unsigned char>(C);
    // "%" is in the list, so text that is already encoded is encoded again: "%20" becomes "%2520".
    const bool Listed = std::string_view(" \"#%&*+<>@").find(C) != std::string_view::npos;
    if (B >= 32 && B <= 127 && !Listed) {
      Out += C;
    } else {
      Out += '%';
      // Bytes are encoded one by one, so a UTF-8 letter of the bytes C3 A9 becomes "%C3%A9".
      Out += kHex[B >> 4];
      Out += kHex[B & 15];
    }
  }
  return Out;
}

std::string DecodeHtmlEntities(const std::string& Text, char Stop) {
  static const std::pair<std::string_view, char> kNames[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&nbsp;", ' '}};
  std::string Decoded;
  Decoded.reserve(Text.size());
  const std::string_view View(Text);
  // One pass from left to right, and a decoded character is not looked at again: "&amp;lt;"
  // becomes "&lt;" and stays so.
  for (size_t I = 0; I < Text.size();) {
    bool Replaced = false;
    if (Text[I] == '&') {
      for (const auto& [Name, Value] : kNames) {
        if (View.substr(I, Name.size()) == Name) {
          Decoded += Value;
          I += Name.size();
          Replaced = true;
          break;
        }
      }
    }
    if (!Replaced) Decoded += Text[I++];
  }
  // Trimming follows the entities, so an "&nbsp;" at either end goes too, while a blank that comes
  // from "%20" in the next step is kept.
  const std::string Trimmed = TrimBlanksAndBreaks(Decoded);
  // Stop is looked for in the text with its entities decoded, and percent codes from there on
  // stay: "%41?%42" with Stop "?" gives "A?%42".
  const size_t StopAt = Stop != '\0' ? Trimmed.find(Stop) : std::string::npos;
  const size_t Limit = StopAt == std::string::npos ? Trimmed.size() : StopAt;
  std::string Out;
  Out.reserve(Trimmed.size());
  for (size_t I = 0; I < Trimmed.size(); ++I) {
    if (I < Limit && Trimmed[I] == '%' && I + 2 < Trimmed.size()) {
      const int Hi = HexDigit(Trimmed[I + 1]);
      const int Lo = HexDigit(Trimmed[I + 2]);
      // "%00" is left as text, so decoding adds no zero byte. Incomplete or non-hexadecimal codes
      // also stay as they are.
      if (Hi >= 0 && Lo >= 0 && (Hi * 16 + Lo) != 0) {
        Out += static_cast<char>(Hi * 16 + Lo);
        // Steps over the two digits; the loop itself steps over the "%".
        I += 2;
        continue;
      }
    }
    Out += Trimmed[I];
  }
  return Out;
}

std::string XmlEscape(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    const unsigned char B = static_cast<unsigned char>(C);
    switch (C) {
      case '"': Out += "&quot;"; break;
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      default:
        // Writes the value of the single byte, not of a whole UTF-8 character: C3 A9 becomes
        // "&#195;&#169;", and XmlUnescape turns each number back into its byte. A backslash
        // becomes "&#92;".
        if (C == '\\' || B >= 160)
          Out += "&#" + std::to_string(B) + ";";
        else
          Out += C;
    }
  }
  return Out;
}

std::string XmlUnescape(const std::string& Text, bool Trim) {
  const std::string Source = Trim ? TrimBlanksAndBreaks(Text) : Text;
  std::string Out;
  Out.reserve(Source.size());
  size_t I = 0;
  while (I < Source.size()) {
    if (Source[I] != '&') {
      Out += Source[I++];
      continue;
    }
    // A reference ends at ";" or at a blank. Whichever it is gets swallowed with a reference that
    // is recognized, so "&lt x" gives "<x".
    size_t End = I + 1;
    while (End < Source.size() && Source[End] != ';' && Source[End] != ' ') ++End;
    const std::string_view Ref(Source.data() + I + 1, End - I - 1);
    const size_t Next = End < Source.size() ? End + 1 : End;  // the terminator goes too
    if (!Ref.empty() && Ref[0] == '#') {
      const bool Hex = Ref.size() > 1 && (Ref[1] == 'x' || Ref[1] == 'X');
      const std::string_view Digits = Ref.substr(Hex ? 2 : 1);
      uint32_t Value = 0;
      bool Number = !Digits.empty();
      for (const char C : Digits) {
        const int D = Hex ? HexDigit(C) : ((C >= '0' && C <= '9') ? C - '0' : -1);
        if (D < 0) {
          Number = false;
          break;
        }
        // The mask keeps the value within 24 bits, so a long row of digits cannot overflow. The
        // low byte, the one used below, is not affected by it.
        Value = (Value * (Hex ? 16 : 10) + static_cast<uint32_t>(D)) & 0xFFFFFF;
      }
      // One byte comes out of each number: "&#65;" gives "A", and "&#300;" gives 300 - 256 = 44, a
      // comma. A malformed number becomes a blank.
      Out += Number ? static_cast<char>(Value & 0xFF) : ' ';
      I = Next;
      continue;
    }
    bool Known = false;
    for (const NamedEntity& E : kEntities) {
      if (Ref == E.Name) {
        Out += E.Value;
        Known = true;
        break;
      }
    }
    if (Known) {
      I = Next;
    } else {
      // An unknown name is kept: only the "&" is copied here, and the scan goes on right behind it
      // with the rest as plain text.
      Out += '&';
      ++I;
    }
  }
  return Out;
}

std::string TrimCharSet(const std::string& Text, std::string_view Set) {
  const size_t B = Text.find_first_not_of(Set);
  // Text made up of Set characters alone, or empty text, ends here; the length computed below
  // needs both positions to exist.
  if (B == std::string::npos) return std::string();
  const size_t E = Text.find_last_not_of(Set);
  return Text.substr(B, E - B + 1);
}

// ---- Paths, slashes and Base64 -----------------------------------------------

int32_t RPosText(const std::string& Sub, const std::string& Text, int32_t Start) {
  if (Sub.empty() || Sub.size() > Text.size()) return 0;
  const std::string U = UpperText(Text), S = UpperText(Sub);
  // Start is the 1-based last position where a match may begin; a negative one means the end of
  // the text. In "abXAB" the search for "ab" gives 4 from -1 and 1 from 3. The result is 1-based
  // as well, with 0 for no match.
  size_t From = Start < 0 ? std::string::npos : (Start == 0 ? 0 : static_cast<size_t>(Start - 1));
  if (Start == 0) return 0;
  const size_t At = U.rfind(S, From);
  return At == std::string::npos ? 0 : static_cast<int32_t>(At + 1);
}

std::string UrlParentFolder(const std::string& Text) {
  std::string S = Text;
  // Drops the closing slash first, so that "/a/b/" and "/a/b" both give "/a/". Without any slash
  // left the answer is "/".
  RemoveTrailingSlash(S);
  const size_t Slash = S.rfind('/');
  return Slash == std::string::npos ? std::string("/") : S.substr(0, Slash + 1);
}

void AddTrailingSlash(std::string& Text) {
  if (Text.empty() || Text.back() != '/') Text += '/';
}

void RemoveTrailingSlash(std::string& Text) {
  if (!Text.empty() && (Text.back() == '/' || Text.back() == '\\')) Text.pop_back();
}

void RemoveLeadingSlash(std::string& Text) {
  if (!Text.empty() && (Text.front() == '/' || Text.front() == '\\')) Text.erase(0, 1);
}

std::string EncodeBase64Text(const std::string& Bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  Out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 2 < Bytes.size(); I += 3) {
    // The casts to unsigned char keep bytes above 127 from being sign-extended over the other bits
    // of V.
    const uint32_t V = (static_cast<unsigned char>(Bytes[I]) << 16) |
                       (static_cast<unsigned char>(Bytes[I + 1]) << 8) | static_cast<unsigned char>(Bytes[I + 2]);
    Out += kAlphabet[(V >> 18) & 63];
    Out += kAlphabet[(V >> 12) & 63];
    Out += kAlphabet[(V >> 6) & 63];
    Out += kAlphabet[V & 63];
  }
  const size_t Rest = Bytes.size() - I;
  if (Rest > 0) {
    // One or two bytes remain and are placed at the top of the 24 bits, with zeros below. A single
    // "M" (0x4D) gives the indexes 19 and 16 and so "TQ==".
    uint32_t V = static_cast<unsigned char>(Bytes[I]) << 16;
    if (Rest == 2) V |= static_cast<unsigned char>(Bytes[I + 1]) << 8;
    Out += kAlphabet[(V >> 18) & 63];
    Out += kAlphabet[(V >> 12) & 63];
    Out += Rest == 2 ? kAlphabet[(V >> 6) & 63] : '=';
    Out += '=';
  }
  return Out;
}

bool DecodeBase64Text(const std::string& Text, std::string& Bytes) {
  // Cleared at once and filled only at the end, so a refused text leaves Bytes empty. Text must be
  // another string than Bytes, or it would be emptied here before it is read.
  Bytes.clear();
  std::string Clean;
  Clean.reserve(Text.size());
  for (const char C : Text)
    if (C != ' ' && C != '\t' && C != '\r' && C != '\n') Clean += C;
  // Blanks and line breaks do not count, but padding is required: "TQ" alone is refused. Empty
  // text passes and gives no bytes.
  if (Clean.size() % 4 != 0) return false;
  auto Value = [](char C) -> int {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
  };
  std::string Out;
  Out.reserve(Clean.size() / 4 * 3);
  for (size_t I = 0; I < Clean.size(); I += 4) {
    const bool Last = I + 4 == Clean.size();
    // Padding only closes the last group, and never more than its last two.
    const size_t Pad = Clean[I + 3] != '=' ? 0 : Clean[I + 2] != '=' ? 1 : 2;
    if (Pad > 0 && !Last) return false;
    uint32_t V = 0;
    for (size_t J = 0; J < 4; ++J) {
      // Padding places count as zero bits. A "=" anywhere else reaches Value, which returns -1,
      // and the text is refused: "A===" fails at its second character.
      const int D = J < 4 - Pad ? Value(Clean[I + J]) : 0;
      if (D < 0) return false;
      V = V << 6 | static_cast<uint32_t>(D);
    }
    // Each "=" takes one byte from the group: "TQ==" gives V = 0x4D0000 and just the byte 0x4D.
    Out += static_cast<char>(V >> 16 & 0xFF);
    if (Pad < 2) Out += static_cast<char>(V >> 8 & 0xFF);
    if (Pad < 1) Out += static_cast<char>(V & 0xFF);
  }
  Bytes = std::move(Out);
  return true;
}

std::string ResolveDotSegments(const std::string& Path) {
  // Every segment but the last is followed by "/": those are the "./" and
  // "../" steps. An empty first segment is the root and is never removed.
  std::vector<std::string> Segments;
  for (size_t Start = 0;;) {
    const size_t Slash = Path.find('/', Start);
    Segments.push_back(Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start));
    if (Slash == std::string::npos) break;
    Start = Slash + 1;
  }
  std::vector<std::string> Kept;
  for (size_t I = 0; I < Segments.size(); ++I) {
    const bool Last = I + 1 == Segments.size();
    if (!Last && Segments[I] == ".") continue;
    if (!Last && Segments[I] == "..") {
      const bool OnlyRoot = Kept.size() == 1 && Kept[0].empty();
      // A ".." with nothing above it is dropped: "/../x" gives "/x" and "../x" gives "x".
      // "/a/b/../c" removes "b" and gives "/a/c".
      if (!Kept.empty() && !OnlyRoot) Kept.pop_back();
      continue;
    }
    // A last segment of "." or ".." is kept as a name, since no slash follows it: "a/.." stays
    // "a/..".
    Kept.push_back(Segments[I]);
  }
  std::string Out;
  for (size_t I = 0; I < Kept.size(); ++I) {
    if (I > 0) Out += '/';
    Out += Kept[I];
  }
  return TrimStr(Out);
}

std::string NormalizeQuotesAndSlashes(const std::string& Text) {
  // Only the ends are trimmed; the replacements below are one character for one, so the length
  // does not change further.
  std::string S = TrimStr(Text);
  for (char& C : S) {
    if (C == '\'') C = '"';
    else if (C == '\\') C = '/';
  }
  return S;
}

// ---- Scanning ----------------------------------------------------------------

void SkipCharsForward(const char*& P, const char* End, std::string_view Set) {
  while (P < End && Set.find(*P) != std::string_view::npos) ++P;
}

// P must point at a readable character, as *P is read, and not behind the text. P never goes below
// Begin, so it can stop there on a character that is in Set.
void SkipCharsBackward(const char*& P, const char* Begin, std::string_view Set) {
  while (P > Begin && Set.find(*P) != std::string_view::npos) --P;
}

size_t FindCharOutsideQuotes(std::string_view Text, std::string_view Set) {
  // Holds the quote that is open, or zero. Only the same character closes it, so an apostrophe
  // inside double quotes is plain text.
  char Quote = '\0';
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (Quote != '\0') {
      if (C == Quote) Quote = '\0';
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (Set.find(C) != std::string_view::npos) {
      return I;
    }
  }
  // The length means "not found". A quote that is never closed hides everything behind it and
  // leads here too.
  return Text.size();
}

std::string ExtractQuotedText(const std::string& Text) {
  const size_t Open = Text.find_first_of("\"'");
  if (Open == std::string::npos) return std::string();
  // The closing quote must be of the kind that opened. Without one the rest of the text is the
  // result.
  const size_t Close = Text.find(Text[Open], Open + 1);
  return Text.substr(Open + 1, Close == std::string::npos ? std::string::npos : Close - Open - 1);
}

// ---- Quoted lists --------------------------------------------------------------

void SplitQuotedList(const std::string& Text, TStringList& List, char Delimiter) {
  size_t P = 0;
  while (P < Text.size() && static_cast<unsigned char>(Text[P]) <= ' ') ++P;
  std::string_view Rest(Text.data() + P, Text.size() - P);
  for (;;) {
    // The length is given explicitly because a single char has no terminating zero.
    const size_t At = FindCharOutsideQuotes(Rest, std::string_view(&Delimiter, 1));
    if (At >= Rest.size()) break;  // text after the last delimiter is not added
    const std::string Item(Rest.substr(0, At));
    const size_t Eq = Item.find('=');
    // Quotes are removed only around the value behind "=". With the delimiter ";" the text
    // a="x;y";b; adds the entries a=x;y and b. The list is not cleared first.
    if (Eq == std::string::npos)
      List.Add(Item);
    else
      List.Add(Item.substr(0, Eq + 1) + StripEnclosingQuotes(Item.substr(Eq + 1)));
    Rest.remove_prefix(At + 1);
  }
}

std::string JoinQuotedList(const TStringList& List) {
  std::string Out;
  for (int32_t I = 0; I < List.Count(); ++I) {
    // Trimmed first, because blanks around the item would hide its enclosing quotes.
    const std::string Item = StripEnclosingQuotes(TrimCharSet(List.Strings(I), " \t\r\n"));
    if (!Out.empty()) Out += ' ';
    const size_t Eq = Item.find('=');
    if (Eq == std::string::npos)
      Out += '"' + Item + '"';
    else
      Out += Item.substr(0, Eq + 1) + '"' + StripEnclosingQuotes(Item.substr(Eq + 1)) + '"';
  }
  return Out;
}

// ---- Cutting text --------------------------------------------------------------

std::string CutBefore(std::string& Text, int32_t Position, int32_t Length) {
  // Positions count from 1, and 0 or less leaves Text unchanged. CutBeforeChar relies on this when
  // its character is not found.
  if (Position <= 0) return std::string();
  const size_t Pos = static_cast<size_t>(Position);
  // Copied before Text is shortened. "key=value" with Position 4 and Length 1 returns "key" and
  // leaves "value"; a position behind the end returns the whole text and leaves nothing.
  const std::string Before = Text.substr(0, std::min(Pos - 1, Text.size()));
  const size_t From = Pos - 1 + static_cast<size_t>(std::max(Length, 0));
  Text = From < Text.size() ? Text.substr(From) : std::string();
  return Before;
}

std::string CutAfter(std::string& Text, int32_t Position, int32_t Length) {
  if (Position <= 0) return std::string();
  const size_t Pos = static_cast<size_t>(Position);
  const std::string After = Pos < Text.size() ? Text.substr(Pos) : std::string();
  // Position is the last character of the piece removed, not the first as in CutBefore. "a.b.c"
  // with Position 4 and Length 1 returns "c" and leaves "a.b".
  const int32_t Keep = std::max(Position - Length, 0);
  Text = Text.substr(0, std::min(static_cast<size_t>(Keep), Text.size()));
  return After;
}

std::string CutBeforeChar(std::string& Text, char C, bool CaseSensitive, int32_t& Position) {
  const size_t At = CaseSensitive ? Text.find(C) : UpperText(Text).find(Upper(C));
  // Position tells two empty results apart: 0 means the character was not found, 1 that it was the
  // first one and has been cut off.
  Position = At == std::string::npos ? 0 : static_cast<int32_t>(At + 1);
  return CutBefore(Text, Position, 1);
}

std::string CutAfterLastChar(std::string& Text, char C, bool CaseSensitive, int32_t& Position) {
  const size_t At = CaseSensitive ? Text.rfind(C) : UpperText(Text).rfind(Upper(C));
  Position = At == std::string::npos ? 0 : static_cast<int32_t>(At + 1);
  return CutAfter(Text, Position, 1);
}

// ---- Classifying names and reading links ---------------------------------------

int32_t ContentClassOfName(const std::string& FileName) {
  static const std::pair<int32_t, const char*> kClasses[] = {
      {3, ".HTM*.HTML*.HTA*.SHTML*.DHTML*.PHTML*.JHTML*.XML*.XSL*"},
      {4, ".JPG*.JPEG*.GIF*.TIF*.BMP*.PNG*.ICO*"},
      {8, ".CSS*"},
      {9, ".JS*.VBS*"},
      {12, ".PHP*.PHP3*.PHP4*.INC*"},
      {10, ".ASP*.ASPX*"},
      {11, ".PL*.PM*.POD*.CGI*"},
      {6, ".JAVA*.CLASS*.JSP*"},
      {7, ".DLL*.OCX*"},
      {14, ".CAB*.EXE*.ZIP*.JAR*.RAR*.TAR*.GZ*"},
      {15, ".PDF*"},
      {16, ".SWF*.FLA*"},
      {13, ".PAS*.DPK*.DOF*.DPR*.BPG*"},
  };
  const size_t Slash = FileName.rfind('/');
  const size_t Dot = FileName.rfind('.');
  // A dot in a folder name is no extension: "dir.d/file" gives 0, as does a name without a dot.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return 0;
  // The closing "*" makes the match exact. ".js" becomes ".JS*", which does not match ".JSP*".
  const std::string Key = UpperText(FileName.substr(Dot)) + "*";
  for (const auto& [Class, List] : kClasses) {
    // Each entry of a list starts with "." and ends with "*".
    for (const char* P = List; (P = std::strstr(P, Key.c_str())) != nullptr; ++P)
      if (P == List || P[-1] == '*') return Class;
  }
  return 0;
}

std::string ReadLinkValue(std::string_view Text, int32_t ParamNo) {
  size_t P = 0;
  while (P < Text.size() && (Text[P] == '\t' || Text[P] == ' ')) ++P;
  // Counts the commas seen inside parentheses, so parameters are numbered from 0. With ParamNo 1
  // the text open('a','b') gives "b".
  int32_t Param = 0;
  int Depth = 0;
  std::string Value;
  while (P < Text.size()) {
    const char C = Text[P];
    if (C == '<' && P + 1 < Text.size() && Text[P + 1] == '?') {
      // An embedded block: step over it, and over an "echo" that opens it.
      size_t Inner = P + 2;
      while (Inner < Text.size() && Text[Inner] == ' ') ++Inner;
      if (UpperText(std::string(Text.substr(Inner, 4))) == "ECHO") Inner += 4;
      const size_t Close = Text.find("?>", Inner);
      // An embedded block that is not closed uses up the rest of the text.
      P = Close == std::string_view::npos ? Text.size() : Close + 2;
      continue;
    }
    if (C == '"' || C == '\'') {
      const size_t Close = Text.find(C, P + 1);
      const std::string_view Quoted =
          Text.substr(P + 1, Close == std::string_view::npos ? std::string_view::npos : Close - P - 1);
      // Quoted text is taken in one piece, so commas, blanks and parentheses inside it neither
      // separate parameters nor end the value.
      if (Param == ParamNo) Value.append(Quoted);
      P = Close == std::string_view::npos ? Text.size() : Close + 1;
      // Outside parentheses the closing quote ends the value. Inside them the scan goes on to the
      // next comma or parenthesis.
      if (Depth == 0) break;
      continue;
    }
    if (C == '(') {
      ++Depth;
      ++P;
      continue;
    }
    if (C == ')') {
      // A ")" that was not opened here belongs to the surrounding text and ends the value.
      if (Depth == 0) break;
      --Depth;
      ++P;
      if (Depth == 0) break;
      continue;
    }
    if (C == ',' && Depth > 0) {
      // Once the wanted parameter is behind, nothing more can be added to Value.
      if (++Param > ParamNo) break;
      ++P;
      while (P < Text.size() && Text[P] == ' ') ++P;
      continue;
    }
    // Inside parentheses these characters are ordinary text; at depth 0 they end an unquoted
    // value.
    if (Depth == 0 && (C == ' ' || C == '>' || C == ';' || C == '\t' || C == '\r' || C == '\n')) break;
    if (Param == ParamNo) Value += C;
    ++P;
  }
  const size_t Location = UpperText(Value).find("LOCATION:");
  // "LOCATION:" has 9 characters; 10 also skips the one behind the colon, so "Location: x.htm"
  // gives "x.htm". The length test keeps substr from throwing when nothing follows the colon.
  if (Location != std::string::npos) Value = Location + 10 <= Value.size() ? Value.substr(Location + 10) : "";
  return Value;
}

std::string FindTagValue(const std::string& Buffer, const std::string& Tag) {
  if (Buffer.size() <= 2 || Tag.empty()) return std::string();
  const size_t At = UpperText(Buffer).find(UpperText(Tag));
  if (At == std::string::npos) return std::string();
  // Reading starts directly behind the first match, so Tag must include the "=" if there is one:
  // the tag href= in <a href="x.htm"> gives x.htm.
  return ReadLinkValue(std::string_view(Buffer).substr(At + Tag.size()), 0);
}

TUrlParts ParseUrlParts(const std::string& Url) {
  TUrlParts R;
  std::string Rest = Url;
  const size_t Colon = Rest.find(':');
  // A colon after a single letter, as in "C:", is a drive and not a protocol. Nor is one that
  // follows "#", "." or "/", which already belongs to a name or path.
  if (Colon != std::string::npos && Colon >= 2 && Rest.find_first_of("#./") > Colon) {
    R.Protocol = UpperText(Rest.substr(0, Colon));
    Rest.erase(0, Colon + 1);
    size_t Slashes = 0;
    while (Slashes < 3 && Slashes < Rest.size() && Rest[Slashes] == '/') ++Slashes;
    R.Slashes = Rest.substr(0, Slashes);
    Rest.erase(0, Slashes);
  }
  if (R.Protocol == "MAILTO" || R.Protocol == "JAVASCRIPT") {
    // These two have no host, query or bookmark to split, so the rest is kept whole and undecoded.
    R.Path = Rest;
    return R;
  }
  // The bookmark goes first, because it may contain a "?" of its own: "a?b#c?d" has the bookmark
  // "c?d" and the params "b".
  const size_t Hash = Rest.find('#');
  if (Hash != std::string::npos) {
    R.Bookmark = Rest.substr(Hash + 1);
    Rest.erase(Hash);
  }
  const size_t Query = Rest.find('?');
  if (Query != std::string::npos) {
    R.Params = Rest.substr(Query + 1);
    Rest.erase(Query);
  }
  // Only a protocol other than FILE brings a host. Otherwise the whole rest is path and file name,
  // and a relative link leaves Host empty.
  if (!R.Protocol.empty() && R.Protocol != "FILE") {
    const size_t Slash = Rest.find('/');
    std::string Host = Rest.substr(0, Slash);
    Rest = Slash == std::string::npos ? std::string() : Rest.substr(Slash);
    // The last "@" ends the login, so a password may contain one. The login must be removed before
    // the port is looked for, or its colon would be taken for the port's in "u:p@h".
    const size_t At = Host.rfind('@');
    if (At != std::string::npos) {
      const std::string Login = Host.substr(0, At);
      Host.erase(0, At + 1);
      // The first colon separates user and password, so further colons belong to the password.
      const size_t PwColon = Login.find(':');
      R.User = Login.substr(0, PwColon);
      if (PwColon != std::string::npos) R.Password = Login.substr(PwColon + 1);
    }
    const size_t PortColon = Host.rfind(':');
    if (PortColon != std::string::npos) {
      R.Port = Host.substr(PortColon + 1);
      Host.erase(PortColon);
    }
    R.Host = Host;
  }
  const size_t LastSlash = Rest.rfind('/');
  // Decoded only now, after all cuts, so an encoded "%23" or "%2F" becomes a plain character and
  // not a separator. Params and Bookmark stay as they were.
  R.Path = DecodeHtmlEntities(LastSlash == std::string::npos ? std::string() : Rest.substr(0, LastSlash + 1));
  R.FileName = DecodeHtmlEntities(LastSlash == std::string::npos ? Rest : Rest.substr(LastSlash + 1));
  // A port in the URL wins over the table. A protocol that is not listed leaves Port empty.
  if (R.Port.empty()) {
    static const std::pair<const char*, const char*> kPorts[] = {
        {"HTTP", "80"}, {"HTTPS", "443"}, {"NEWS", "119"}, {"NNTP", "119"},
        {"FTP", "21"},  {"GOPHER", "70"}, {"TELNET", "23"}};
    for (const auto& [Name, Port] : kPorts)
      if (R.Protocol == Name) R.Port = Port;
  }
  return R;
}

// ---- Small portable routines -----------------------------------------------------

void SplitFileName(const std::string& Path, std::string& Folder, std::string& BaseName,
                   std::string& Extension) {
  const size_t Slash = Path.rfind('/');
  const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Slash == std::string::npos)
    Folder.clear();
  else
    Folder = Slash == 0 ? std::string("/") : Path.substr(0, Slash);
  // Searched in the name alone, so dots in folders do not count. "a.tar.gz" gives the extension
  // ".gz" and the base "a.tar"; ".profile" is all extension with an empty base.
  const size_t Dot = Name.rfind('.');
  Extension = Dot == std::string::npos ? std::string() : Name.substr(Dot);
  BaseName = Name.substr(0, Name.size() - Extension.size());
}

void SplitFileNameW(const WideString& Path, WideString& Folder, WideString& BaseName, WideString& Extension) {
  // "/" and "." are single bytes in UTF-8, and the conversion keeps any
  // name, so splitting the UTF-8 form splits the wide one.
  std::string F, B, E;
  // Path is converted before any output is written, so it may be the same string as one of the
  // outputs.
  SplitFileName(WideToUtf8(Path), F, B, E);
  Folder = Utf8ToWide(F);
  BaseName = Utf8ToWide(B);
  Extension = Utf8ToWide(E);
}

void GetTimeNow(uint16_t& Hour, uint16_t& Minute, uint16_t& Second, uint16_t& Hundredths) {
  uint16_t MSec = 0;
  // One reading of the clock fills all fields, so they belong to the same moment. GetDateNow reads
  // it separately, and a pair of calls may fall on both sides of midnight.
  DecodeTime(NowLocal(), Hour, Minute, Second, MSec);
  // Cuts off and does not round: 987 milliseconds give 98, so the value stays within 0 to 99.
  Hundredths = static_cast<uint16_t>(MSec / 10);
}

void GetDateNow(uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Fourth) {
  DecodeDate(NowLocal(), Year, Month, Day);
  // There is no value to give for this output, and it is set so that the caller never reads an
  // uninitialized variable.
  Fourth = 0;
}

bool DisableWowRedirection(void*& SavedState) {
  // There is nothing to switch here: the state is set to null and success reported, and
  // RevertWowRedirection accepts whatever state it is given.
  SavedState = nullptr;
  return true;
}

bool RevertWowRedirection(void* /*SavedState*/) { return true; }
