// The template conversion queries: conversion targets, symbol maps, template
// bases and packages, all read from the template catalogue.
#include "Conversions.h"
#include "SymbolMapIndex.h"
#include "ctlSymbolLibrary.h"

namespace {

// The first child element of a node, or the null node.
XmlNode FirstChildElementOf(const XmlNode& node) {
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement()) return child;
    return {};
}

}  // namespace

std::string ctlSymbolLibrary::GetTemplateConversionTargets(const std::string& sTemplateName) {
    std::string targets;
    XmlNode templateElement = TemplateElement(sTemplateName);
    if (templateElement) targets = templateElement.AttributeText("ConversionTargets");
    // Checking each target fetches its folders and symbol maps; the last one
    // checked keeps the current template folder element.
    if (!targets.empty()) {
        for (const std::string& target : Conversions::Split(targets, ';', true))
            CheckDrawingTemplate(target);
    }
    return targets;
}

std::string ctlSymbolLibrary::GetSymbolMap(const std::string& sTemplate, const std::string& sTarget,
                                           const std::string& sPath, bool bSingle) {
    CheckDrawingTemplate(sTemplate);
    if (!m_oSymbolMaps) return "";

    const std::string prefix = "(" + sTemplate + ")(" + sTarget + ")";
    XmlNode mapEntry = m_oSymbolMaps->Find(prefix + sPath);
    if (!mapEntry) {
        // A folder entry serves the symbols directly in that folder only.
        const size_t slash = sPath.rfind('\\');
        const std::string folder = slash == std::string::npos ? "" : sPath.substr(0, slash + 1);
        mapEntry = m_oSymbolMaps->Find(prefix + folder + "*");
        if (!mapEntry) return "";
    }

    if (bSingle) {
        XmlNode first = FirstChildElementOf(mapEntry);
        if (!first) RaiseRuntime(FailureNumber::ObjectNotSet);
        return first.AttributeText("Path");
    }

    std::string result;
    for (const XmlNode& replacement : mapEntry.ChildElements()) {
        if (!result.empty()) result += ";";
        result += replacement.Attribute("Path").value_or("");
    }
    return result;
}

bool ctlSymbolLibrary::IsDiagramConversion(const std::string& sTemplate, const std::string& sTarget,
                                           bool& bSimConversion) {
    bool allowed = false;
    try {
        XmlNode templateElement = TemplateElement(sTemplate);
        if (!templateElement) return false;
        const std::string basedOn = templateElement.AttributeText("BasedOn");
        const std::string targets = templateElement.AttributeText("ConversionTargets");
        if (!targets.empty()) {
            for (const std::string& target : Conversions::Split(targets, ';', true)) {
                if (target != sTarget) continue;
                allowed = true;
                if (basedOn == "Sim") bSimConversion = true;
                break;
            }
        }
    } catch (...) {
    }
    return allowed;
}

std::string ctlSymbolLibrary::TemplateBasedOn(const std::string& sTemplate) {
    std::string basedOn = "PFD";
    try {
        XmlNode templateElement = TemplateElement(sTemplate);
        if (templateElement) basedOn = templateElement.AttributeText("BasedOn");
    } catch (...) {
    }
    return basedOn;
}

std::string ctlSymbolLibrary::GetTemplatePackage(const std::string& sTemplate) {
    std::string package;
    try {
        // The package sits in the template's folder document: fetch it first.
        CheckDrawingTemplate(sTemplate);
        XmlNode templateElement = TemplateElement(sTemplate);
        if (templateElement) {
            XmlNode annotation = templateElement.FirstChildElement("Annotation");
            if (annotation) package = annotation.AttributeText("Package");
        }
    } catch (...) {
    }
    return package;
}
