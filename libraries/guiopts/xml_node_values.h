// Numbers as XML attribute values and element texts, over the string forms of
// the XML utility. Writers format plain decimal text (a minus sign for a
// negative signed value, an enumeration as its number). Readers skip leading
// white space, take the number as far as its digits run and ignore what
// follows; a missing node, text or attribute, a text with no number at its
// start, or a number that does not fit T stores the default and gives false.
// All members pass on the library's cTextException for a handle that holds no
// document.
#pragma once

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "libraries/xmlhelper/xml_iterators.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace guiopts {

template <typename T>
std::string NumberText(const T value) {
  if constexpr (std::is_enum_v<T>) {
    return NumberText(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

// The number at the start of the text, as the stream extraction reads it;
// false when there is none or it does not fit T.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  static_assert(std::is_integral_v<T>, "integral destinations only");
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  // Accumulate the magnitude; stop counting once it is past every T.
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) return false;
  if constexpr (std::is_signed_v<T>) {
    const unsigned long long maxPositive = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > maxPositive + 1) return false;
      out = magnitude == maxPositive + 1 ? std::numeric_limits<T>::min()
                                         : static_cast<T>(-static_cast<long long>(magnitude));
    } else {
      if (magnitude > maxPositive) return false;
      out = static_cast<T>(magnitude);
    }
  } else {
    // A negative text for an unsigned type is refused, not wrapped ("-0" too).
    if (negative) return false;
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(magnitude);
  }
  return true;
}

template <typename T, typename U>
bool StoreParsed(const bool found, const std::string& text, T& result, const U defaultValue) {
  if (found && ParseNumber(text, result)) return true;
  result = static_cast<T>(defaultValue);
  return false;
}

}  // namespace guiopts

// Sets the attribute on the active node, replacing an existing value.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
void SaveNodeAttribute(cXML_Utility& handle, const std::string& name, const T value) {
  handle.SaveNodeAttribute(name, guiopts::NumberText(value));
}

// Makes the number the active node's text (its first text child is replaced).
template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
void SaveDataToNode(cXML_Utility& handle, const T value) {
  handle.SaveDataToNode(guiopts::NumberText(value));
}

// The active node's text.
template <typename T, typename U, typename = std::enable_if_t<std::is_integral_v<T>>>
bool ReadNodeData(const cXML_Utility& handle, T& result, const U defaultValue) {
  std::string text;
  const bool found = handle.ReadNodeData(text, "");
  return guiopts::StoreParsed(found, text, result, defaultValue);
}

// The text of the named direct child of the active node.
template <typename T, typename U, typename = std::enable_if_t<std::is_integral_v<T>>>
bool ReadNodeData(const cXML_Utility& handle, const std::string& child, T& result, const U defaultValue) {
  std::string text;
  const bool found = handle.ReadNodeDataFrom(child, text, "");
  return guiopts::StoreParsed(found, text, result, defaultValue);
}

// The named attribute of the active node.
template <typename T, typename U, typename = std::enable_if_t<std::is_integral_v<T>>>
bool ReadNodeAttribute(const cXML_Utility& handle, const std::string& name, T& result, const U defaultValue) {
  std::string text;
  const bool found = handle.ReadNodeAttribute(name, text, "");
  return guiopts::StoreParsed(found, text, result, defaultValue);
}
