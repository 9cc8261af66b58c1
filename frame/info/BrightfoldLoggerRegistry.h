#pragma once
// The product's logger registry: a logger writes only when the product's user settings
// hold a non-empty tag under "log/" + its key text, and its lines start with "[tag] ".

#include "frame/plugin/Loggers.h"

class CBrightfoldLoggerRegistry : public vesk::LoggerRegistry {
public:
    vesk::IDebugStream* createStream(vesk::LoggerKey key) override;
};
