// The link label: full links, hint and caption, and the click.
#include "gui/HLLabel.h"

#include <QMouseEvent>

#include "foundation/Basics.h"
#include "foundation/NxUtils_exceptions.h"
#include "gui/QtMainThread.h"

// Builds a link's text from a URL and its type, and opens the URL on a click. A setter ignores an
// unchanged value; otherwise it stores it and rebuilds the hint or caption from FullLink. A mouse
// release leads to Click, which opens the URL first and calls OnClick second.
THotLinkLabel::THotLinkLabel(QWidget* Parent) : TELLabel(Parent) {}

std::string THotLinkLabel::FullLink() const {
  switch (urlType_) {
    case utCustom: return customType_ + url_;
    case utFile: return "file://" + url_;
    case utFtp: return "ftp://" + url_;
    case utGopher: return "gopher://" + url_;
    case utHttp: return "http://" + url_;
    case utHttps: return "https://" + url_;
    case utNews: return "news:" + url_;
    case utTelnet: return "telnet:" + url_;
    case utWais: return "wais:" + url_;
    case utMail: {
      std::string Link = "mailto:" + url_;
      // With URL x, subject Hi and body Yo the result is mailto:x?Subject=Hi&Body=Yo; without a
      // subject the body takes the question mark: mailto:x?Body=Yo.
      if (!mailSubject_.empty()) Link += "?Subject=" + mailSubject_;
      if (!mailBody_.empty()) Link += (mailSubject_.empty() ? "?" : "&") + std::string("Body=") + mailBody_;
      return Link;
    }
  }
  return url_;
}

void THotLinkLabel::Refresh(bool Caption) {
  if (showUrlHint_) setToolTip(QStrUtf8(FullLink()));
  // Synchronize is a plain field: switching it on changes no caption until a setter next refreshes
  // it.
  if (Caption && Synchronize) setText(QStrUtf8(FullLink()));
}

void THotLinkLabel::SetURL(const std::string& Value) {
  if (Value == url_) return;
  url_ = Value;
  Refresh(true);
}

void THotLinkLabel::SetURLType(TUrlType Value) {
  if (Value == urlType_) return;
  urlType_ = Value;
  Refresh(true);
}

void THotLinkLabel::SetCustomURLType(const std::string& Value) {
  if (Value == customType_) return;
  customType_ = Value;
  Refresh(true);
}

void THotLinkLabel::SetMailSubject(const std::string& Value) {
  if (Value == mailSubject_) return;
  mailSubject_ = Value;
  Refresh(false);
}

void THotLinkLabel::SetMailBody(const std::string& Value) {
  if (Value == mailBody_) return;
  mailBody_ = Value;
  Refresh(false);
}

void THotLinkLabel::SetShowUrlHint(bool Value) {
  if (Value == showUrlHint_) return;
  showUrlHint_ = Value;
  if (Value)
    setToolTip(QStrUtf8(FullLink()));
  else if (toolTip() == QStrUtf8(FullLink()))
    setToolTip(QString());
  if (Synchronize) setText(QStrUtf8(FullLink()));
}

void THotLinkLabel::Click() {
  if (!Hover) return;
  if (!TrimStr(url_).empty()) OpenDocumentOrURL(url_);
  // Runs for a blank URL too, so a label without a link still reports its clicks.
  if (OnClick) OnClick();
}

void THotLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
  TELLabel::mouseReleaseEvent(Event);
  // Qt sends the release to the widget that was pressed, even when the pointer has left it; the
  // position test lets a user drag off to cancel.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
    RunGuarded([this] { Click(); }, "Link label click");
}
