#pragma once

// The windowed program's own texts. Each is written in its source language
// (Chinese) as Quorvex::tr("…") and looked up in the one context "Quorvex",
// so that a text has one translation wherever it appears. Tables of texts
// mark theirs with QT_TRANSLATE_NOOP("Quorvex", "…") and call Quorvex::tr
// when they show one. A global name, so that the extraction tool files
// every call under that context whichever namespace it is written in.

#include "ui/text.h"

#include <QCoreApplication>

struct Quorvex
{
    Q_DECLARE_TR_FUNCTIONS(Quorvex)
};
