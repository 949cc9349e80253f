#pragma once

#include <kmr/KRefObj.h>
#include <kmr/KXml.h>

namespace kmr {

/// Reads the configuration of a bus handler; see KMsgHandler::AddProfiles().
class KMR_API IProfiles : public virtual KRefObj {
public:
    IProfiles() = default;
    IProfiles(const IProfiles&) = delete;
    IProfiles& operator=(const IProfiles&) = delete;
    ~IProfiles() override = default;

protected:
    /// Runs first when the handler is registered. Any result but 0 fails the registration.
    virtual int OnRead() = 0;

    /// For a reader to load its file into.
    pugi::xml_document m_xmlDoc;

private:
    friend class KMsgHandler;

    int ReadProfiles() { return OnRead(); }
};

}  // namespace kmr
