<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>THistoryChart</name>
    <message>
        <source>partial period (not every day has a value)</source>
        <translation>unvollständiger Zeitraum (nicht jeder Tag hat einen Wert)</translation>
    </message>
    <message>
        <source>expected yield</source>
        <translation>erwarteter Ertrag</translation>
    </message>
    <message>
        <source>0 (a value)</source>
        <translation>0 (ein Wert)</translation>
    </message>
    <message>
        <source>no value</source>
        <translation>kein Wert</translation>
    </message>
    <message>
        <source>Voltage [V]</source>
        <translation>Spannung [V]</translation>
    </message>
    <message>
        <source>Temperature [°C]</source>
        <translation>Temperatur [°C]</translation>
    </message>
</context>
<context>
    <name>THistoryView</name>
    <message>
        <source>January</source>
        <translation>Januar</translation>
    </message>
    <message>
        <source>February</source>
        <translation>Februar</translation>
    </message>
    <message>
        <source>March</source>
        <translation>März</translation>
    </message>
    <message>
        <source>April</source>
        <translation>April</translation>
    </message>
    <message>
        <source>May</source>
        <translation>Mai</translation>
    </message>
    <message>
        <source>June</source>
        <translation>Juni</translation>
    </message>
    <message>
        <source>July</source>
        <translation>Juli</translation>
    </message>
    <message>
        <source>August</source>
        <translation>August</translation>
    </message>
    <message>
        <source>September</source>
        <translation>September</translation>
    </message>
    <message>
        <source>October</source>
        <translation>Oktober</translation>
    </message>
    <message>
        <source>November</source>
        <translation>November</translation>
    </message>
    <message>
        <source>December</source>
        <translation>Dezember</translation>
    </message>
    <message>
        <source>Jan</source>
        <translation>Jan</translation>
    </message>
    <message>
        <source>Feb</source>
        <translation>Feb</translation>
    </message>
    <message>
        <source>Mar</source>
        <translation>Mär</translation>
    </message>
    <message>
        <source>Apr</source>
        <translation>Apr</translation>
    </message>
    <message>
        <source>Jun</source>
        <translation>Jun</translation>
    </message>
    <message>
        <source>Jul</source>
        <translation>Jul</translation>
    </message>
    <message>
        <source>Aug</source>
        <translation>Aug</translation>
    </message>
    <message>
        <source>Sep</source>
        <translation>Sep</translation>
    </message>
    <message>
        <source>Oct</source>
        <translation>Okt</translation>
    </message>
    <message>
        <source>Nov</source>
        <translation>Nov</translation>
    </message>
    <message>
        <source>Dec</source>
        <translation>Dez</translation>
    </message>
    <message>
        <source>%1 of %2 days with a value</source>
        <translation>%1 von %2 Tagen mit Wert</translation>
    </message>
    <message>
        <source>All years</source>
        <translation>Alle Jahre</translation>
    </message>
    <message>
        <source>No day of this range has a value</source>
        <translation>Kein Tag dieses Zeitraums hat einen Wert</translation>
    </message>
    <message>
        <source>Energy %1</source>
        <translation>Energie %1</translation>
    </message>
    <message>
        <source>%1 CO2 avoided</source>
        <translation>%1 CO2 vermieden</translation>
    </message>
    <message>
        <source>%1 % of the expected %2</source>
        <translation>%1 % der erwarteten %2</translation>
    </message>
    <message>
        <source>best day %1 with %2</source>
        <translation>bester Tag %1 mit %2</translation>
    </message>
    <message>
        <source> (mean of %1 samples, %2 to %3)</source>
        <translation> (Mittel aus %1 Werten, %2 bis %3)</translation>
    </message>
    <message>
        <source>Solar voltage</source>
        <translation>Solarspannung</translation>
    </message>
    <message>
        <source>Grid voltage</source>
        <translation>Netzspannung</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>No daily value</source>
        <translation>Kein Tageswert</translation>
    </message>
    <message>
        <source>no live values on this day</source>
        <translation>keine Live-Werte an diesem Tag</translation>
    </message>
    <message>
        <source>peak %1 at %2</source>
        <translation>Spitze %1 um %2</translation>
    </message>
    <message>
        <source>%1 live values</source>
        <translation>%1 Live-Werte</translation>
    </message>
    <message>
        <source>%1 minutes of folded live values</source>
        <translation>%1 Minuten zusammengefasster Live-Werte</translation>
    </message>
    <message>
        <source>no value</source>
        <translation>kein Wert</translation>
    </message>
    <message>
        <source>expected %1: %2 % of it</source>
        <translation>erwartet %1: davon %2 %</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Jahr</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Gesamt</translation>
    </message>
    <message>
        <source>so far about %1 from the live power (estimate)</source>
        <translation>bisher etwa %1 aus der Live-Leistung (Schätzung)</translation>
    </message>
    <message>
        <source>about %1 from the live power (estimate)</source>
        <translation>etwa %1 aus der Live-Leistung (Schätzung)</translation>
    </message>
    <message>
        <source>read-out %1</source>
        <translation>Auslesung %1</translation>
    </message>
    <message>
        <source>no read-out of today yet</source>
        <translation>noch keine Auslesung von heute</translation>
    </message>
    <message>
        <source>the year before has none of these days</source>
        <translation>das Vorjahr hat keinen dieser Tage</translation>
    </message>
    <message>
        <source>year before %1</source>
        <translation>Vorjahr %1</translation>
    </message>
    <message>
        <source>year before on the same day %1</source>
        <translation>Vorjahr am selben Tag %1</translation>
    </message>
    <message>
        <source>year before on the same %1 days %2</source>
        <translation>Vorjahr an denselben %1 Tagen %2</translation>
    </message>
    <message>
        <source>expected on its %1 days with a value %2: %3 % of it (whole month %4)</source>
        <translation>erwartet an seinen %1 Tagen mit Wert %2: davon %3 % (ganzer Monat %4)</translation>
    </message>
    <message>
        <source>no day of both to compare</source>
        <translation>kein gemeinsamer Tag zum Vergleich</translation>
    </message>
    <message>
        <source>on the same day %1</source>
        <translation>am selben Tag %1</translation>
    </message>
    <message>
        <source>on the same %1 days %2</source>
        <translation>an denselben %1 Tagen %2</translation>
    </message>
    <message>
        <source>%1–%2 on the same days: %3 to %4, mean %5</source>
        <translation>%1–%2 an denselben Tagen: %3 bis %4, Mittel %5</translation>
    </message>
    <message>
        <source>%1–%2: %3 to %4, mean %5</source>
        <translation>%1–%2: %3 bis %4, Mittel %5</translation>
    </message>
    <message>
        <source>Energy
[%1]</source>
        <translation>Energie
[%1]</translation>
    </message>
    <message>
        <source>Days with
a value</source>
        <translation>Tage mit
Wert</translation>
    </message>
    <message>
        <source>Year before
[%1]</source>
        <translation>Vorjahr
[%1]</translation>
    </message>
    <message>
        <source>Difference
[%1]</source>
        <translation>Differenz
[%1]</translation>
    </message>
    <message>
        <source>Difference
[%]</source>
        <translation>Differenz
[%]</translation>
    </message>
    <message>
        <source>Expected
[%1]</source>
        <translation>Erwartet
[%1]</translation>
    </message>
    <message>
        <source>Of expected
[%]</source>
        <translation>Vom
Erwarteten [%]</translation>
    </message>
    <message>
        <source>Earned
[%1]</source>
        <translation>Erlös
[%1]</translation>
    </message>
    <message>
        <source>Year before and difference: on the same days, where both years have a value.</source>
        <translation>Vorjahr und Differenz: an denselben Tagen, an denen beide Jahre einen Wert haben.</translation>
    </message>
    <message>
        <source>*: on fewer days than have a value this year.</source>
        <translation>*: an weniger Tagen, als dieses Jahr einen Wert haben.</translation>
    </message>
    <message>
        <source>Expected: the yield to expect on the days with a value.</source>
        <translation>Erwartet: der zu erwartende Ertrag an den Tagen mit Wert.</translation>
    </message>
    <message>
        <source>Rows are rounded; the total adds the exact values.</source>
        <translation>Die Zeilen sind gerundet; die Summe addiert die genauen Werte.</translation>
    </message>
</context>
<context>
    <name>THistoryWindow</name>
    <message>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>A day&apos;s live power</source>
        <translation>Die Live-Leistung eines Tages</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <source>The days of a month</source>
        <translation>Die Tage eines Monats</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Jahr</translation>
    </message>
    <message>
        <source>The months of a year</source>
        <translation>Die Monate eines Jahres</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Gesamt</translation>
    </message>
    <message>
        <source>Every year of the archive</source>
        <translation>Jedes Jahr des Archivs</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>The days from one date to another</source>
        <translation>Die Tage von einem Datum bis zu einem anderen</translation>
    </message>
    <message>
        <source>Ombrix_Evaluation history: %1 · %2</source>
        <translation>Ombrix_Evaluation Verlauf: %1 · %2</translation>
    </message>
    <message>
        <source>Previous (Alt+Left)</source>
        <translation>Zurück (Alt+Links)</translation>
    </message>
    <message>
        <source>Next (Alt+Right)</source>
        <translation>Weiter (Alt+Rechts)</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>The period of today</source>
        <translation>Der Zeitraum von heute</translation>
    </message>
    <message>
        <source>Compare with earlier years</source>
        <translation>Mit früheren Jahren vergleichen</translation>
    </message>
    <message>
        <source>A month&apos;s days and a year&apos;s months beside the same period of earlier years</source>
        <translation>Die Tage eines Monats und die Monate eines Jahres neben demselben Zeitraum früherer Jahre</translation>
    </message>
    <message>
        <source>Solar voltage</source>
        <translation>Solarspannung</translation>
    </message>
    <message>
        <source>Grid voltage</source>
        <translation>Netzspannung</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Table</source>
        <translation>Tabelle</translation>
    </message>
    <message>
        <source>The values as a table instead of the chart (Ctrl+T)</source>
        <translation>Die Werte als Tabelle statt des Diagramms (Strg+T)</translation>
    </message>
    <message>
        <source>Reset zoom</source>
        <translation>Zoom zurücksetzen</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>CSV exportieren...</translation>
    </message>
    <message>
        <source>Export PNG...</source>
        <translation>PNG exportieren...</translation>
    </message>
    <message>
        <source>Export PDF report...</source>
        <translation>PDF-Bericht exportieren...</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>The daily values of the shown range, or the day&apos;s live values, as CSV; with the table shown, the table</source>
        <translation>Die Tageswerte des gezeigten Zeitraums oder die Live-Werte des Tages als CSV; bei gezeigter Tabelle die Tabelle</translation>
    </message>
    <message>
        <source>The chart as an image, with a title</source>
        <translation>Das Diagramm als Bild, mit Titel</translation>
    </message>
    <message>
        <source>Report PDF...</source>
        <translation>PDF-Bericht...</translation>
    </message>
    <message>
        <source>A report of the shown period: chart, table, totals and the plant&apos;s figures</source>
        <translation>Ein Bericht über den gezeigten Zeitraum: Diagramm, Tabelle, Summen und die Kennzahlen der Anlage</translation>
    </message>
    <message>
        <source>Copy table</source>
        <translation>Tabelle kopieren</translation>
    </message>
    <message>
        <source>The table onto the clipboard, for a spreadsheet</source>
        <translation>Die Tabelle in die Zwischenablage, für eine Tabellenkalkulation</translation>
    </message>
    <message>
        <source>Import...</source>
        <translation>Importieren...</translation>
    </message>
    <message>
        <source>Import an energy log file (or drop files onto this window)</source>
        <translation>Eine Energie-Logdatei importieren (oder Dateien auf dieses Fenster ziehen)</translation>
    </message>
    <message>
        <source>The archive cannot be written</source>
        <translation>Das Archiv kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>First day</source>
        <translation>Erster Tag</translation>
    </message>
    <message>
        <source>Go to</source>
        <translation>Gehe zu</translation>
    </message>
    <message>
        <source>Nothing to show.</source>
        <translation>Nichts anzuzeigen.</translation>
    </message>
    <message>
        <source>The archive cannot be opened.</source>
        <translation>Das Archiv kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The archive cannot be read.</source>
        <translation>Das Archiv kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Database: %1</source>
        <translation>Datenbank: %1</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1/%2 d</source>
        <translation>%1/%2 T</translation>
    </message>
    <message>
        <source>Energy fed in [%1]</source>
        <translation>Eingespeiste Energie [%1]</translation>
    </message>
    <message>
        <source>No values in this range</source>
        <translation>Keine Werte in diesem Zeitraum</translation>
    </message>
    <message>
        <source>The table is on the clipboard</source>
        <translation>Die Tabelle ist in der Zwischenablage</translation>
    </message>
    <message>
        <source>Power [W]</source>
        <translation>Leistung [W]</translation>
    </message>
    <message>
        <source>No live values on this day</source>
        <translation>Keine Live-Werte an diesem Tag</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>%1 could not be written: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 gespeichert</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>The chart could not be drawn as a PNG image</source>
        <translation>Das Diagramm konnte nicht als PNG-Bild gezeichnet werden</translation>
    </message>
    <message>
        <source>PNG images (*.png)</source>
        <translation>PNG-Bilder (*.png)</translation>
    </message>
    <message>
        <source>Made %1 from %2</source>
        <translation>Erstellt am %1 aus %2</translation>
    </message>
    <message>
        <source>The report could not be made</source>
        <translation>Der Bericht konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>PDF documents (*.pdf)</source>
        <translation>PDF-Dokumente (*.pdf)</translation>
    </message>
    <message>
        <source>Importing %1 ...</source>
        <translation>%1 wird importiert ...</translation>
    </message>
    <message>
        <source>Importing %1 of %2 files ...</source>
        <translation>%1 von %2 Dateien werden importiert ...</translation>
    </message>
    <message>
        <source>%1 not imported: %2</source>
        <translation>%1 nicht importiert: %2</translation>
    </message>
    <message>
        <source> (1 day, %1)</source>
        <translation> (1 Tag, %1)</translation>
    </message>
    <message>
        <source> (%1 days, %2 – %3)</source>
        <translation> (%1 Tage, %2 – %3)</translation>
    </message>
    <message>
        <source>Imported %1</source>
        <translation>%1 importiert</translation>
    </message>
    <message>
        <source>%1 was in the archive already</source>
        <translation>%1 war schon im Archiv</translation>
    </message>
    <message>
        <source>Waiting for the database %1 ...</source>
        <translation>Warten auf die Datenbank %1 ...</translation>
    </message>
    <message>
        <source>The database did not answer within %1 s.</source>
        <translation>Die Datenbank hat nicht innerhalb von %1 s geantwortet.</translation>
    </message>
    <message>
        <source>The archive cannot be written since %1.</source>
        <translation>Das Archiv kann seit %1 nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>1 value waits in the journal %1.</source>
        <translation>1 Wert wartet im Journal %1.</translation>
    </message>
    <message>
        <source>%1 values wait in the journal %2.</source>
        <translation>%1 Werte warten im Journal %2.</translation>
    </message>
    <message>
        <source>The archive is written again since %1.</source>
        <translation>Das Archiv wird seit %1 wieder geschrieben.</translation>
    </message>
    <message>
        <source>%1: written again since %2; nothing was lost.</source>
        <translation>%1: seit %2 wieder geschrieben; nichts ging verloren.</translation>
    </message>
    <message>
        <source>Newest read-out %1.</source>
        <translation>Neueste Auslesung %1.</translation>
    </message>
    <message>
        <source>No read-out in the archive yet.</source>
        <translation>Noch keine Auslesung im Archiv.</translation>
    </message>
    <message>
        <source>1 day the logger held is lost already: read it out now.</source>
        <translation>1 Tag, den der Logger hatte, ist schon verloren: jetzt auslesen.</translation>
    </message>
    <message>
        <source>%1 days the logger held are lost already: read it out now.</source>
        <translation>%1 Tage, die der Logger hatte, sind schon verloren: jetzt auslesen.</translation>
    </message>
    <message>
        <source>Read the logger out soon: tomorrow it overwrites days not read yet.</source>
        <translation>Den Logger bald auslesen: morgen überschreibt er noch nicht gelesene Tage.</translation>
    </message>
    <message>
        <source>Read the logger out soon: in %1 days it overwrites days not read yet.</source>
        <translation>Den Logger bald auslesen: in %1 Tagen überschreibt er noch nicht gelesene Tage.</translation>
    </message>
    <message>
        <source>1 day before the logger overwrites days not read yet.</source>
        <translation>Noch 1 Tag, bis der Logger noch nicht gelesene Tage überschreibt.</translation>
    </message>
    <message>
        <source>%1 days before the logger overwrites days not read yet.</source>
        <translation>Noch %1 Tage, bis der Logger noch nicht gelesene Tage überschreibt.</translation>
    </message>
    <message>
        <source>Archive folder</source>
        <translation>Archivordner</translation>
    </message>
    <message>
        <source>The archive is the PostgreSQL database %1</source>
        <translation>Das Archiv ist die PostgreSQL-Datenbank %1</translation>
    </message>
    <message>
        <source>Open the archive&apos;s folder: %1</source>
        <translation>Den Ordner des Archivs öffnen: %1</translation>
    </message>
    <message>
        <source>%1: lowest to highest</source>
        <translation>%1: niedrigster bis höchster</translation>
    </message>
    <message>
        <source>%1: mean</source>
        <translation>%1: Mittel</translation>
    </message>
    <message>
        <source>compared on fewer days than this period has a value: only the days both years have</source>
        <translation>an weniger Tagen verglichen, als dieser Zeitraum Werte hat: nur die Tage, die beide Jahre haben</translation>
    </message>
    <message>
        <source>The archive&apos;s folder %1 does not exist yet: the main window makes it with the first value it keeps</source>
        <translation>Der Ordner des Archivs %1 existiert noch nicht: das Hauptfenster legt ihn mit dem ersten Wert an, den es speichert</translation>
    </message>
    <message>
        <source>The archive&apos;s folder %1 could not be shown</source>
        <translation>Der Ordner des Archivs %1 konnte nicht gezeigt werden</translation>
    </message>
    <message>
        <source>The archive&apos;s folder: %1</source>
        <translation>Der Ordner des Archivs: %1</translation>
    </message>
    <message>
        <source>Energy log files</source>
        <translation>Energie-Logdateien</translation>
    </message>
</context>
<context>
    <name>TPlantFigures</name>
    <message>
        <source>(default)</source>
        <translation>(Vorgabe)</translation>
    </message>
    <message>
        <source>peak power not set (PeakPower= in [Plant])</source>
        <translation>Spitzenleistung nicht gesetzt (PeakPower= in [Plant])</translation>
    </message>
    <message>
        <source>%1 kWh/kWp a year</source>
        <translation>%1 kWh/kWp im Jahr</translation>
    </message>
    <message>
        <source>monthly shares: Central European (default)</source>
        <translation>Monatsanteile: mitteleuropäisch (Vorgabe)</translation>
    </message>
    <message>
        <source>monthly shares: own</source>
        <translation>Monatsanteile: eigene</translation>
    </message>
    <message>
        <source>Plant: %1</source>
        <translation>Anlage: %1</translation>
    </message>
    <message>
        <source>not used: %1</source>
        <translation>nicht verwendet: %1</translation>
    </message>
</context>
</TS>
