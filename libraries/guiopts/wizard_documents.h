// The XML documents of the configuration wizard: the message texts of a
// page layout, an OPTION element written from a working-set entry, the new
// value read from an OPTION element, and the element-data encoder every
// text of these documents goes through.
//
// Element data: an element's text is governed by its own attributes.
//   ENCODING "base64", no ENCRYPT   Base64 (standard alphabet, padded) of the text
//   ENCODING "base64", ENCRYPT "DES56"
//                                   Base64 of the text enciphered under the server
//                                   session's cipher (attribute 79) and session key
//   anything else                   not written and not read (0)
// Texts are at most 2303 bytes (buffers of 2304). An enciphered text needs a
// session key: without one the encoder gives 66 and writes or reads nothing,
// so a secret never travels in clear.
#pragma once

#include <cstdint>

#include "libraries/guiopts/wizard_store.h"
#include "libraries/xmlhelper/xml_utility.h"

class Sess_o;

// Fills LABEL and HELP of the root, of each PAGE and of each DISPLAY_GROUP of
// a page from their MSG_ID; always 0.
int xmlcw_populateXMLforCWNLSMessages(Sess_o* sess, cXML_Utility& layout);
// Fills the active element from its MSG_ID (a number above 0); always 0.
int xmltools_generateElementDataFromNLSMsgId(Sess_o* sess, cXML_Utility& element);
// Writes the attributes and children of the OPTION element (the active node)
// from the entry; 0, or 66 for a null entry.
int xmlopt_generateXMLforOptionsFromOptionsInfo(Sess_o* sess, optionEntryCW* entry, cXML_Utility& option);
// The value set of the OPTION element's CURRENT_VALUE (null without DATA);
// 66 for a null result address or a missing CURRENT_VALUE. A DATA whose text
// cannot be read adds an empty part.
int xmlopt_getCurrentValueFromXMLforOptions(Sess_o* sess, cXML_Utility& option, optionValue** result);

// Saves text into the active element / reads it into buffer (2304 bytes).
int xmltools_SaveElementData(Sess_o* sess, const char* text, cXML_Utility& element);
int xmltools_ReadElementData(Sess_o* sess, cXML_Utility& element, char* buffer);

// uiPrepType 0 saves text into the element, 1 reads the element into text
// (a buffer of 2304 bytes, written only on success). 0; 66 for another type,
// a text over 2303 bytes, a text that is not strict Base64 or no session key
// for an enciphered text; 102 without memory; the cipher's code.
int prepareElementData(cXML_Utility& element, char* text, uint8_t uiPrepType, Sess_o* sess);

// Under the configuration trace class: "Tracing XML DOM Tree:", a line of 56
// "=", the document's lines, the line of "=" again.
void TraceXMLDOMTree(cXML_Utility document);

namespace guiopts {
// True when the text is Base64 as the wizard writes it: whole groups of four
// characters of the standard alphabet, "=" only as the last one or two.
bool IsStrictBase64(const char* text, std::size_t length);
}  // namespace guiopts
