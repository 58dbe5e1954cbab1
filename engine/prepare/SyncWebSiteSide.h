// What the preparation needs of a side that may be a web site listed
// through its index pages: whether it is one, its base, and the item query
// for rows its pages did not link. The remote traverser implements it; the
// preparation finds it on a side's traverser by dynamic_cast.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

class TWebSiteSide {
 public:
  virtual ~TWebSiteSide() = default;
  // True when the side's back-end lists the site through its index pages.
  virtual bool IsWebSiteListing() const = 0;
  // The base of the side as it was connected (a URL).
  virtual WideString WebSiteBase() const = 0;
  // Asks the server for Name (local form; empty: the current folder) in the
  // current folder. True with Size and Time (a local date-time) filled when
  // the server knows it; false when it does not or cannot tell. Raises the
  // remote error family on a server failure.
  virtual bool QueryWebItem(const WideString& Name, int64_t& Size, bool IsFolder, double& Time) = 0;
};
