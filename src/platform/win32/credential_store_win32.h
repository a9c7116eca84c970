// The Windows Credential Manager as Voxlark's credential store, without Qt. Include only from
// src/platform/win32/.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/credential_store.h"

namespace voxlark::platform::win32 {

// The Credential Manager takes at most this many bytes of secret per credential.
inline constexpr std::size_t MAX_CREDENTIAL_BYTES = 2560;

// The generic credential that holds the secret `name`: the service and the name, as the
// Secret Service on Linux files them ("Voxlark/api.api_keys.openai").
std::wstring credential_target(const std::string& name);

// Generic credentials of the current user on this computer.
std::shared_ptr<CredentialStore> make_credential_manager_store();

}  // namespace voxlark::platform::win32
