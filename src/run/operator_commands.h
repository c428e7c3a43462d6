#pragma once

#include "core/session.h"

namespace morvane {

void Avvia(Session& s);
void Continua(Session& s);
void Interrompi(Session& s);
void Esci(Session& s);
// Recomputes the total label from the checked rows, all seven of them.
void RowTotal(Session& s);
// Fetches the details text of one row and shows it in the modal detail window.
void Dettagli(Session& s, int row);

}  // namespace morvane
