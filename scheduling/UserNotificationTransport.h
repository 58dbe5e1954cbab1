// How a user notification travels to the process that shows it: one
// mcUserNotification message whose two text fields hold the joined text
// (profile name, CR, title, CR, text), or, when that does not fit the two
// fields, the path of a ".$$$" file of this user in the private folder that
// holds it. A path has no CR, which is how the receiver tells the two apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/WideString.h"
#include "scheduling/SyncPipeRecords.h"

class TdmMultiCom;

// The bytes of a joined text that the two fields carry (255 + 251).
inline constexpr size_t kInlineNotificationBytes = 506;

// Profile name, CR, title, CR, text (UTF-8).
std::string JoinUserNotification(const WideString& ProfileName, const WideString& Title, const WideString& Text);

// The message for Joined: the text itself when it fits the two fields,
// else the path of a new file (made with mkstemps, mode 0600) that holds
// it. A file that cannot be written leaves both fields empty.
TMultiComMessage UserNotificationMessage(const std::string& Joined);

// Sends the notification to the other processes of the channel.
void SendUserNotification(TdmMultiCom& Channel, const WideString& ProfileName, const WideString& Title,
                          const WideString& Text);

// The joined text a received message carries: its two fields joined. A
// text without CR names a file: it is read and then deleted, but only when
// it is a ".$$$" file directly in this process's private folder, a regular
// file (no link) of this user; any other path, a file that cannot be read
// and an empty one give nothing and the file stays.
std::optional<std::string> ReceivedUserNotification(const TMultiComMessage& Message);
