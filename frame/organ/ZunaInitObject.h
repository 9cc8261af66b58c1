#pragma once
// The organ's information object: the product line's, plus the organ's part types in the
// engine's module registry, the process's Qt application object (the toolkit's
// vqApplication, unless the host has an application of its own) and room in the toolkit's
// image cache for the whole skin.

#include "frame/info/BrightfoldInitObject.h"
#include "organ/OrganTypes.h"

class ZunaInitObject : public CBrightfoldInitObject {
public:
    // The creator registered under "VESKInitObject".
    static veskPlugin::CInitObject* create();

    ZunaInitObject();
    // Deletes the application object when this object made it.
    ~ZunaInitObject() override;
};
