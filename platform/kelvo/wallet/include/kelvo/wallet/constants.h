#pragma once

namespace kelvo::wallet {

// The scheme of URLs that the wallet application opens.
inline constexpr const char* kWalletURLScheme = "Gorlap";
// The route (host part) of the URL that opens a received sharing invitation,
// and the names of its query parameters.
inline constexpr const char* kInvitationActionRoute = "invitation";
inline constexpr const char* kInvitationIdentifierParameter = "identifier";
inline constexpr const char* kInvitationRemoteIdentifierParameter = "remoteIdentifier";

// The system symbol that stands for a shared credential.
inline constexpr const char* kInvitationImageName = "key.shared";

}  // namespace kelvo::wallet
