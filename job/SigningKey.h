// Which publisher's key DOrevid checks the server's files with. In order:
// the PEM file the settings name ($DOREVID_SIGNING_KEY, or --signing-key in
// the command-line modes), else the key built in at configure time
// (-DDOREVID_SIGNING_KEY=FILE), else none. Without a key the program checks
// the parts' CRC-32s and the files' sizes only, as it always has; with one,
// the server's files must be signed with it. A key that is named but cannot
// be used is a start-up failure, never a reason to check less.
#pragma once

#include "checksum/PublisherKey.h"

#include <string>

enum class SigningKeySource {
    None,
    BuiltIn,
    Named,  // a file the settings name
};

struct SigningKeySetting {
    SigningKeySource nSource = SigningKeySource::None;
    PublisherKey key;
    std::string strOrigin;   // the file, or "built in"
    std::string strProblem;  // why the key named cannot be used; empty when it can (or none is named)
    bool HasKey() const { return nSource != SigningKeySource::None && strProblem.empty(); }
};

// strKeyFile: the file the settings name; empty when none is named.
SigningKeySetting ResolveSigningKey(const std::string& strKeyFile);

// The PEM text of the key built into the program; empty when there is none.
const char* BuiltInSigningKeyPem();
