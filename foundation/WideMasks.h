// File-name wildcard masks: "*", "?" and optional "[...]" sets with ranges and
// "!" negation, compiled once and matched against wide names, case-insensitively
// or (for listings in the case-sensitive name mode) with case kept.
// Relies on CompareTextW for masks without wildcards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "platform/WideString.h"

// An invalid mask: the message reads "\"<mask>\" is not a valid mask at (<n>)"
// with n the 1-based position in the mask where the fault was found (one past
// the end for faults at the end).
class EWideMaskException : public SoftException {
 public:
  explicit EWideMaskException(const std::string& Message) : SoftException(Message) {}
};

enum TMaskElementKind : uint8_t { mekLiteral, mekAnyChar, mekCharSet };

// One compiled element. The closing element is a literal whose two forms are
// 0; it matches only the end of the name.
struct TMaskElement {
  bool AfterStar = false;  // one or more "*" came before this element
  TMaskElementKind Kind = mekLiteral;
  char16_t LowerChar = 0;  // mekLiteral only
  char16_t UpperChar = 0;
  bool Negated = false;  // mekCharSet only
  // mekCharSet only: one bit per 16-bit character value (8 KB).
  std::unique_ptr<uint64_t[]> CharSet;
};

// One mask compiled into elements. Matches() changes nothing, so one compiled
// mask may be matched from several threads at once.
class TWideMask {
 public:
  // The most runs of "*" a mask may hold, the final one included.
  static constexpr int kMaxStarRuns = 30;

  // Compiles Mask; with SetsEnabled "[" opens a set, otherwise it is a literal.
  // Throws EWideMaskException for an unclosed or empty set, a "-" without a
  // member before it or anything after it, and more than 30 runs of "*".
  // CaseSensitive keeps letter case in literals and sets (the listing form of
  // the case-sensitive name mode); by default case is ignored.
  TWideMask(const WideString& Mask, bool SetsEnabled, bool CaseSensitive = false);
  TWideMask(const TWideMask&) = delete;
  TWideMask& operator=(const TWideMask&) = delete;

  // True when Name matches (ignoring case unless compiled case-sensitive).
  // The name ends at its first
  // character 0, if any; allocates nothing.
  bool Matches(const WideString& Name) const;

  const std::vector<TMaskElement>& MaskElements() const { return elements_; }
  int32_t ElementCount() const { return static_cast<int32_t>(elements_.size()); }

 private:
  // Reads the mask once; counts elements only (Fill false) or writes them and
  // enforces the star limit (Fill true). Returns the element count.
  int32_t Compile(const WideString& Mask, bool SetsEnabled, bool Fill);

  // Names that cannot match, found without the general matcher: every
  // element before the closing one takes exactly one character, so a name
  // needs at least minLength_ characters (exactly that many without "*"),
  // and the elements from tailStart_ (after the latest run of "*") take the
  // name's last characters in order, the headCount_ elements before the
  // first "*" its first ones, and the literal middle_ (one of those between
  // head and tail) one of the characters in between.
  void PrepareQuickReject();
  bool QuickReject(const char16_t* Name, size_t Length) const;

  std::vector<TMaskElement> elements_;
  bool caseSensitive_ = false;
  bool hasStar_ = false;
  size_t minLength_ = 0;
  size_t tailStart_ = 0;
  size_t headCount_ = 0;
  const TMaskElement* middle_ = nullptr;  // points into elements_
};

// One entry of a mask list: the mask text and its compiled forms, matched the
// way MatchesWideMask matches without compiling again.
class TMaskObject {
 public:
  // Throws EWideMaskException when the mask is invalid, also as a set mask
  // whenever it holds both "[" and "]".
  explicit TMaskObject(const WideString& Mask);
  TMaskObject(const TMaskObject&) = delete;
  TMaskObject& operator=(const TMaskObject&) = delete;

  // Without "*" and "?": CompareTextW(Name, MaskText) == 0. Otherwise the plain
  // mask, then (with brackets) the set mask.
  bool Matches(const WideString& Name) const;

  std::unique_ptr<TWideMask> PlainMask;  // "[" as a literal; always built
  std::unique_ptr<TWideMask> SetMask;    // "[" opens a set; only with HasBrackets
  bool HasSlash = false;                 // a mask for a path rather than a name
  bool HasWildcards = false;             // holds "*" or "?"
  bool HasBrackets = false;              // holds both "[" and "]", in any order
  WideString MaskText;
  uint8_t OwnerTag = 0;  // set and read by the mask-list code
};

// One test of Name against Mask, compiling the mask for this call. Never
// throws: an invalid mask gives false.
bool MatchesWideMask(const WideString& Name, const WideString& Mask);
// The same rule with letter case kept in literals and sets (a mask without
// "*" and "?" is then the name itself). Never throws.
bool MatchesWideMaskCaseSensitive(const WideString& Name, const WideString& Mask);

// A mask compiled once for many names (a listing): MatchesWideMask's rule,
// with letter case ignored or, with CaseSensitive, kept; nothing else
// differs ("*?" is "*", so "*?.txt" takes ".txt"). Never throws: a form of
// the mask that does not compile matches nothing. Matches() changes nothing,
// so one object may serve several threads.
class TNameMask {
 public:
  TNameMask(const WideString& Mask, bool CaseSensitive);
  TNameMask(const TNameMask&) = delete;
  TNameMask& operator=(const TNameMask&) = delete;

  bool Matches(const WideString& Name) const;

 private:
  WideString text_;
  bool caseSensitive_ = false;
  bool hasWildcards_ = false;
  std::unique_ptr<TWideMask> plain_;  // "[" as a literal; null when invalid
  std::unique_ptr<TWideMask> set_;    // "[" opens a set; with both brackets only
};
