#pragma once

// Every text the program shows or sends of its own, in one place. Italian, as the operators
// read them; Windows-1252 where a byte above 127 appears.

namespace morvane::texts {

inline constexpr const char* kDesignCaption = "MorvaneNet - Update 1.";
inline constexpr const char* kMessageBoxTitle = "Morvane 3.0";

// The windows' design texts.
inline constexpr const char* kCustomerCodeLabel = "Codice Cliente";
inline constexpr const char* kEsci = "Esci";
inline constexpr const char* kAvvia = "Avvia";
inline constexpr const char* kInterrompi = "Interrompi";
inline constexpr const char* kContinua = "Continua";
inline constexpr const char* kDettagli = "Dettagli";  // the row link and the detail window's caption
inline constexpr const char* kChiudi = "Chiudi";
inline constexpr const char* kNomePgmDesign = "Pgm";     // replaced before the detail window shows
inline constexpr const char* kListaDetDesign = "Text1";  // likewise

// Start-up.
inline constexpr const char* kHostNotFound = "Attenzione: Morvane non trovato!";

// A second run on an installation that a run holds.
inline constexpr const char* kRunInProgress = "Aggiornamento gi\xE0 in corso";

// Operator commands.
inline constexpr const char* kChecking = "Verifica in corso...";
inline constexpr const char* kTotalPrefix = "Dimensione Totale Aggiornam. Bytes ";
inline constexpr const char* kDetailsFailed = "Dettagli non disponibili: collegamento non riuscito";

// Check stage.
inline constexpr const char* kReceivingStatus = "Ricezione Status in corso...Attendere";
inline constexpr const char* kNoUpdate = "No Aggiornamento";
inline constexpr const char* kNothingToDownload = "Non ci sono aggiornamenti da scaricare";
// The fixed pieces of a package row's caption, before its date and before its size.
inline constexpr const char* kRowDateLead = " Agg. del ";
inline constexpr const char* kRowSizeLead = " Bytes";

// Download and install stage.
inline constexpr const char* kReceivingPrefix = "Ricezione ";
inline constexpr const char* kReceivingSuffix = " in corso...Attendere";
inline constexpr const char* kDownloading = "Download in corso..";
inline constexpr const char* kDownloadErrorPrefix = "Errore durante il download di ";
inline constexpr const char* kDownloadPrefix = "Download ";
inline constexpr const char* kDownloadDoneSuffix = " completato!";
inline constexpr const char* kReceiveOk = "Ricezione OK";
inline constexpr const char* kUnzipping = "Unzip in corso..";
inline constexpr const char* kExtracting = "Scompattamento in corso...Attendere";
inline constexpr const char* kExtractPrefix = "Scompattamento ";
inline constexpr const char* kExtractDoneSuffix = " Eseguito";
inline constexpr const char* kExtractFailedSuffix = " NON Eseguito";
inline constexpr const char* kUpdateNotFinished = "Aggiornamento NON terminato Ripetere";
inline constexpr const char* kClosingSession = "Chiusura Sessione";
inline constexpr const char* kUpdateFinished = "Aggiornamento Terminato";
inline constexpr const char* kRestartNeeded = "Morvane deve essere riavviato";
inline constexpr const char* kInterrupted = "Collegamento interrotto Ripetere";

// The extraction's replace question keeps the unzip library's English.
inline constexpr const char* kReplaceTitle = "VBUnzip - File already exists";
inline constexpr const char* kReplacePrefix = "Overwrite ";
inline constexpr const char* kReplaceSuffix = "?";

// Settings.
inline constexpr const char* kBadSettingPrefix = "Impostazione non valida: ";
inline constexpr const char* kBadSettingSuffix = "\" non \xE8 un indirizzo http o https completo";
inline constexpr const char* kBadKeysSuffix =
    "\" non \xE8 un elenco di chiavi Ed25519 in base64 separate da virgole";
inline constexpr const char* kBadRequireSuffix = "\" non \xE8 0 o 1";
inline constexpr const char* kRequireWithoutKeysSuffix = "\" senza alcuna chiave in PackageKeys";
inline constexpr const char* kBadTimeLimitSuffix =
    "\" non \xE8 un numero intero di secondi da 1 a 604800";

}  // namespace morvane::texts
