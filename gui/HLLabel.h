// THotLinkLabel: a label that acts as a link. A click opens its URL with the
// system's default handler and then runs its click handler; the full link
// (prefix of the link type + URL) can be its hint or its caption.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "gui/ElControls.h"

enum TUrlType { utCustom, utFile, utFtp, utGopher, utHttp, utHttps, utMail, utNews, utTelnet, utWais };

class THotLinkLabel : public TELLabel {
 public:
  explicit THotLinkLabel(QWidget* Parent = nullptr);

  // Setters store a changed value, then refresh the hint (ShowUrlHint) and,
  // for URL, URLType and CustomURLType, the caption (Synchronize).
  const std::string& URL() const { return url_; }
  void SetURL(const std::string& Value);
  TUrlType URLType() const { return urlType_; }
  void SetURLType(TUrlType Value);
  const std::string& CustomURLType() const { return customType_; }
  void SetCustomURLType(const std::string& Value);
  const std::string& MailSubject() const { return mailSubject_; }
  void SetMailSubject(const std::string& Value);
  const std::string& MailBody() const { return mailBody_; }
  void SetMailBody(const std::string& Value);
  bool ShowUrlHint() const { return showUrlHint_; }
  // Clearing it empties the hint only while the hint is still the full link.
  void SetShowUrlHint(bool Value);
  bool Hover = true;        // clicks act only while set
  bool Synchronize = false;  // the caption shows the full link
  QColor HotLinkColor = QColor(0, 0, 255);  // held
  bool LinkUnderlined = true;               // held

  // The prefix of URLType followed by URL (and the mail subject and body).
  std::string FullLink() const;
  // With Hover: opens URL as stored when it is not blank, then runs OnClick.
  void Click();
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  void Refresh(bool Caption);
  std::string url_, customType_, mailSubject_, mailBody_;
  TUrlType urlType_ = utCustom;
  bool showUrlHint_ = false;
};
