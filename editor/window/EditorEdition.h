#pragma once
// What the editor shows and stores differently in the two editions: the product's name
// and code, the page it opens on, and the controls the effect edition hides or disables.
// Everything the editions tell apart in the editor is answered here, from the edition's
// own values (edition/Edition.h).

#include <QString>

#include <cstdint>

namespace editorEdition {

// "Zuna" or "ZunaFX": shown at the first idle and written in the version text.
QString productName();
// The code stamped on the product's preset records ('Zuna' or 'Zufx').
int32_t productCode();
// The version shown by the logo and the footer's version area.
QString versionText();
// The content file the missing-content page asks for ("Zuna.big" or "ZunaFX.big").
QString contentFileName();
// The page the editor opens on and "_defaultpage_" stands for.
QString startPage();
// Whether the header offers the page buttons "FirstPage" and "SecondPage": the effect
// edition has no organ, so it shows the second page only and no way to the first.
bool showsOrganPage();
// The second page's knob greyed out and inert: "InputLevel" (the instrument hears no host
// audio) or "Output" (the effect edition has no organ to set the level of).
QString disabledSecondPageKnob();

} // namespace editorEdition
