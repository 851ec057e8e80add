#pragma once

// The program's own texts outside Qt. Model code writes each text in its
// source language (Chinese) through ModelText::tr, with placeholders %1 to %9
// for what it carries (a file name, a number, a reason) and %n for a count
// that the English text's singular or plural follows; the text is looked
// up, when it is formed, in the catalogue that the windowed program installed
// at start-up, and is the source text itself when none is installed (the
// console program, tests). The extraction tool gathers every ModelText::tr
// call into the translation file, in the context "ModelText".

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvex::core {

// The program's translations as model code sees them: the translation of a
// source text, or empty when it has none. Called from any thread.
class TextCatalogue
{
public:
    virtual ~TextCatalogue() = default;
    // `disambiguation` tells apart two uses of one source text (may be null).
    // `count` chooses the singular or plural of a text with %n; -1 for a text
    // without one.
    virtual std::string translate(std::string_view source, const char* disambiguation, int count) const = 0;
};

// Installs the catalogue that ModelText::tr consults (null removes it). The
// windowed program installs its own once, before any worker starts, and
// removes it after they have stopped; the catalogue follows the interface
// language by itself.
void install_text_catalogue(const TextCatalogue* catalogue);

// Replaces %1 to %9 with the values in order, in one pass, so that a value
// that itself holds "%1" stays as it is. A placeholder without a value stays.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values);
// The same, and %n replaced by `count` in decimal, in the same pass.
std::string format_text(std::string_view pattern, std::int64_t count, std::initializer_list<std::string_view> values);

} // namespace quorvex::core

// Marks a model text kept in a constant or a table, for the extraction tool
// (written QT_TRANSLATE_NOOP("ModelText", "…")); ModelText::tr translates it
// where it is used. The same definition as Qt's, which model code does not
// include.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

// The marker and lookup of model texts; a global name, so that the extraction
// tool finds every call under one context whichever namespace it is in.
struct ModelText
{
    static std::string tr(std::string_view source);
    // For a source text that reads differently in two places (a verb and a
    // folder name, say): the disambiguation is the extraction tool's comment.
    static std::string tr(std::string_view source, const char* disambiguation);
    // tr(source) with its placeholders filled in order (core::format_text).
    static std::string tr(std::string_view source, std::initializer_list<std::string_view> values);
    // A text that carries a count ("%n 个文件"): %n is the count, and the
    // English is the singular or plural form the count asks for. As Qt's
    // tr(source, disambiguation, n), so that the extraction tool sees it.
    static std::string tr(std::string_view source, const char* disambiguation, std::int64_t count,
                          std::initializer_list<std::string_view> values = {});
};
