// Translating live forms by component and property: a language or branding
// line "Form.Component.Property := value" changes the control at once. Forms
// are the application's top-level widgets (hidden ones too), components any
// descendant, both found by objectName without regard to letter case.
// Main thread only.
#pragma once

#include <QObject>

#include <string>

#include "platform/WideString.h"

// Applies one assignment line; true when a property was set. A line for a
// form that is not open is false without a message. A bad index ("Items[x]")
// throws EConvertError, which ends the language file's load. Failures show a
// "Localization Error" box while ShowLocalizationErrors is set.
bool TranslateFormLine(const WideString& Line);
// Applies the rest of Path (8-bit) to Component; recursive. Component
// nullptr stands for the application.
bool TranslateProperty(QObject* Component, const std::string& Path, const WideString& Value);
// Sets one property of Component by the table of translatable properties.
bool SetTranslatedProperty(QObject* Component, const std::string& Property, const WideString& Value);
// Makes TranslateFormLine the language loader's form translator.
void InstallFormTranslator();
