// The publisher in the tests: an Ed25519 key pair made for the test, and
// manifests signed with it for catalogues and files held in memory. Header
// only; a suite that includes it links dorevid_publish.
#pragma once

#include "catalogue/Manifest.h"
#include "checksum/Sha256.h"
#include "publish/ManifestWriter.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TestPublisher {
public:
    TestPublisher()
    {
        std::string strError;
        if (!MakeSigningKeyPair(m_strPrivatePem, m_strPublicPem, strError) ||
            !PublisherKeyOfPrivatePem(m_strPrivatePem, m_key, strError))
            throw std::runtime_error("no test key: " + strError);
    }

    const PublisherKey& Key() const { return m_key; }
    const std::string& PublicPem() const { return m_strPublicPem; }
    const std::string& PrivatePem() const { return m_strPrivatePem; }

    // The manifest of a catalogue (its bytes and the bytes of each of its
    // entries' parts, in the catalogue's order), not yet signed.
    static Manifest Describe(const std::string& strCatalogue, const std::vector<std::string>& partData)
    {
        Manifest m;
        m.nCatalogueSize = static_cast<int64_t>(strCatalogue.size());
        m.catalogueSha = Sha256Of(strCatalogue.data(), strCatalogue.size());
        for (const std::string& strPart : partData)
            m.parts.push_back({static_cast<int64_t>(strPart.size()), Sha256Of(strPart.data(), strPart.size())});
        return m;
    }
    static void AddFile(Manifest& m, ManifestFolder nFolder, const std::string& strName, const std::string& strData)
    {
        m.files.push_back({nFolder, strName, static_cast<int64_t>(strData.size()), Sha256Of(strData.data(), strData.size())});
    }

    // The manifest's text, signed with this publisher's key.
    std::string Sign(Manifest m) const
    {
        std::string strError;
        if (!SignManifest(m, m_strPrivatePem, strError))
            throw std::runtime_error("cannot sign: " + strError);
        return ManifestText(m);
    }

private:
    std::string m_strPrivatePem;
    std::string m_strPublicPem;
    PublisherKey m_key;
};

}  // namespace testsupport
