// The one password that tests of authentication, credentials and password
// encoding use wherever a secret goes in. It is distinctive, so that after
// the suite ran, scripts/check_secret_canary.sh can search every log, test
// output and temporary file the suite left for it: finding it there means a
// secret leaked. Shell tests read the text from this file.
#pragma once

#define ZNB_SECRET_CANARY "Cnry-7Hq2Zx-pw-9Lm4"

namespace znb::testing {

inline constexpr char kSecretCanary[] = ZNB_SECRET_CANARY;

}  // namespace znb::testing
