// Owners of the libxml2 handles that the descriptor loader obtains. Each handle
// goes into its wrapper the moment the library returns it, and the wrapper hands
// it back to the library when it goes out of scope, on every way out of a load.
#pragma once

#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include <string>

namespace qx17 {

// Owns one handle of type T and the library function that releases it. The
// destructor calls that function unconditionally: every release function used
// here accepts null, so a wrapper around a failed call (null) is harmless.
//
// A wrapper owns its handle alone. Copying would release the handle twice and a
// moved-from wrapper would still release it, so both are refused outright.
template <typename T>
class CXMLObj {
public:
    using ReleaseFunction = void (*)(T);

    CXMLObj(T handle, ReleaseFunction release) noexcept : m_hHandle(handle), m_pfnRelease(release) {}
    virtual ~CXMLObj() { m_pfnRelease(m_hHandle); }

    CXMLObj(const CXMLObj&) = delete;
    CXMLObj& operator=(const CXMLObj&) = delete;
    CXMLObj(CXMLObj&&) = delete;
    CXMLObj& operator=(CXMLObj&&) = delete;

    // The owned handle for the library calls that use it; may be null.
    T Get() const noexcept { return m_hHandle; }
    explicit operator bool() const noexcept { return m_hHandle != nullptr; }

private:
    T m_hHandle;
    ReleaseFunction m_pfnRelease;
};

// A zero-terminated UTF-8 text that the library allocated (xmlNodeGetContent).
class CXMLString : public CXMLObj<unsigned char*> {
public:
    explicit CXMLString(unsigned char* text) noexcept : CXMLObj(text, &FreeText) {}

    // The bytes up to the terminating zero; an empty string for a null text.
    std::string ToString() const
    {
        const unsigned char* text = Get();
        return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
    }

private:
    // xmlFree is a hook that a program may replace (xmlMemSetup) at any time, so
    // it is read when the text is released, not when the wrapper is made.
    static void FreeText(unsigned char* text) noexcept { xmlFree(text); }
};

// A parsed document (xmlReadMemory).
class CXMLDoc : public CXMLObj<xmlDoc*> {
public:
    explicit CXMLDoc(xmlDoc* doc) noexcept : CXMLObj(doc, &xmlFreeDoc) {}
};

// An XPath evaluation context (xmlXPathNewContext). Must die before its document.
class CXMLXPathCtx : public CXMLObj<xmlXPathContext*> {
public:
    explicit CXMLXPathCtx(xmlXPathContext* context) noexcept : CXMLObj(context, &xmlXPathFreeContext) {}
};

// An XPath result (xmlXPathEvalExpression). Must die before its document.
class CXMLXPathObj : public CXMLObj<xmlXPathObject*> {
public:
    explicit CXMLXPathObj(xmlXPathObject* result) noexcept : CXMLObj(result, &xmlXPathFreeObject) {}
};

} // namespace qx17
