// Everything a native module's code needs from the module services.
#pragma once

#include "platform/react-native/cxx/FieldMap.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/cxx/JSValueReader.h"
#include "platform/react-native/cxx/JSValueWriter.h"
#include "platform/react-native/cxx/ModuleRegistration.h"
#include "platform/react-native/cxx/ReactContext.h"
#include "platform/react-native/cxx/ReactModuleBuilder.h"
#include "platform/react-native/cxx/ReactNonAbiValue.h"
#include "platform/react-native/cxx/ReactPromise.h"
