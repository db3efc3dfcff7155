<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CanvasAccessible</name>
    <message>
        <source>at %1, %2</source>
        <translation>bei %1, %2</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>Zeichnung</translation>
    </message>
    <message numerus="yes">
        <source>%n placed symbol(s)</source>
        <translation>
            <numerusform>%n platziertes Symbol</numerusform>
            <numerusform>%n platzierte Symbole</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenProgress</name>
    <message>
        <source>bringing the local copy up to date</source>
        <translation>lokale Kopie wird aktualisiert</translation>
    </message>
    <message>
        <source>counting symbol files</source>
        <translation>Symboldateien werden gezählt</translation>
    </message>
    <message numerus="yes">
        <source>writing the local copy: %1 of %Ln file(s)</source>
        <translation>
            <numerusform>lokale Kopie wird geschrieben: %1 von %Ln Datei</numerusform>
            <numerusform>lokale Kopie wird geschrieben: %1 von %Ln Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>reading symbol files: %1</source>
        <translation>Symboldateien werden gelesen: %1</translation>
    </message>
</context>
<context>
    <name>StatusWords</name>
    <message>
        <source>Cannot place %1</source>
        <translation>%1 kann nicht platziert werden</translation>
    </message>
    <message>
        <source>Cannot convert %1</source>
        <translation>%1 kann nicht umgewandelt werden</translation>
    </message>
    <message>
        <source>Could not open the workspace</source>
        <translation>Der Arbeitsbereich konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Could not close the workspace</source>
        <translation>Der Arbeitsbereich konnte nicht geschlossen werden</translation>
    </message>
    <message>
        <source>Could not take the library&apos;s update</source>
        <translation>Die Aktualisierung der Bibliothek konnte nicht übernommen werden</translation>
    </message>
    <message>
        <source>the symbol</source>
        <translation>das Symbol</translation>
    </message>
</context>
<context>
    <name>symlib::gui::DrawingCanvas</name>
    <message>
        <source>Click where the connector %1 starts</source>
        <translation>Klicken Sie auf den Anfangspunkt des Verbinders %1</translation>
    </message>
    <message>
        <source>Click where %1 goes</source>
        <translation>Klicken Sie auf die Stelle, an der %1 platziert werden soll</translation>
    </message>
    <message>
        <source>Click where the connector %1 ends</source>
        <translation>Klicken Sie auf den Endpunkt des Verbinders %1</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Place %1</source>
        <translation>%1 platzieren</translation>
    </message>
    <message>
        <source>No drawing</source>
        <translation>Keine Zeichnung</translation>
    </message>
</context>
<context>
    <name>symlib::gui::MainWindow</name>
    <message>
        <source>«%1»</source>
        <comment>quotation marks around a name</comment>
        <translation>„%1“</translation>
    </message>
    <message>
        <source>symlib</source>
        <translation>symlib</translation>
    </message>
    <message>
        <source>Open a workspace folder (File &gt; Open Workspace)</source>
        <translation>Öffnen Sie einen Arbeitsbereichsordner (Datei &gt; Arbeitsbereich öffnen)</translation>
    </message>
    <message>
        <source>Error Log</source>
        <translation>Fehlerprotokoll</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%1 is in the folder %2, which the template %3 does not show. Switch to the template %4 and place it?</source>
        <translation>%1 liegt im Ordner %2, den die Vorlage %3 nicht zeigt. Zur Vorlage %4 wechseln und das Symbol platzieren?</translation>
    </message>
    <message>
        <source>Switch Template</source>
        <translation>Vorlage wechseln</translation>
    </message>
    <message>
        <source>Cannot place %1: the template %2 does not show its folder %3 either</source>
        <translation>%1 kann nicht platziert werden: Auch die Vorlage %2 zeigt seinen Ordner %3 nicht</translation>
    </message>
    <message>
        <source>Cannot place %1: no template of the workspace shows its folder %2</source>
        <translation>%1 kann nicht platziert werden: Keine Vorlage des Arbeitsbereichs zeigt seinen Ordner %2</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open Workspace...</source>
        <translation>&amp;Arbeitsbereich öffnen...</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>Arbeitsbereich öffnen</translation>
    </message>
    <message>
        <source>&amp;Close Workspace</source>
        <translation>Arbeitsbereich &amp;schließen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Library</source>
        <translation>B&amp;ibliothek</translation>
    </message>
    <message>
        <source>&amp;Template</source>
        <translation>&amp;Vorlage</translation>
    </message>
    <message>
        <source>&amp;Reload Folders</source>
        <translation>Ordner neu &amp;laden</translation>
    </message>
    <message>
        <source>&amp;Drawing</source>
        <translation>&amp;Zeichnung</translation>
    </message>
    <message>
        <source>&amp;New Drawing</source>
        <translation>&amp;Neue Zeichnung</translation>
    </message>
    <message>
        <source>Con&amp;vert To</source>
        <translation>&amp;Umwandeln in</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>Icons mit %1 px</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Rückgängig</translation>
    </message>
    <message>
        <source>&amp;Undo %1</source>
        <translation>&amp;Rückgängig: %1</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>&amp;Redo %1</source>
        <translation>&amp;Wiederholen: %1</translation>
    </message>
    <message>
        <source>&amp;Delete Symbol</source>
        <translation>Symbol &amp;löschen</translation>
    </message>
    <message>
        <source>&amp;Keep Placing</source>
        <translation>&amp;Fortlaufend platzieren</translation>
    </message>
    <message>
        <source>Arm the same symbol again after each placement until Esc (Shift+click on a symbol does so for that symbol)</source>
        <translation>Nach jedem Platzieren dasselbe Symbol wieder bereithalten, bis Esc gedrückt wird (Umschalt+Klick auf ein Symbol tut dies für dieses Symbol)</translation>
    </message>
    <message>
        <source>Symbol folders</source>
        <translation>Symbolordner</translation>
    </message>
    <message>
        <source>The folders of the template; a folder reached is listed</source>
        <translation>Die Ordner der Vorlage; der angesteuerte Ordner wird aufgelistet</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>Symbole</translation>
    </message>
    <message>
        <source>The symbols of the selected folder; Enter or Space places the current one</source>
        <translation>Die Symbole des gewählten Ordners; Eingabe oder Leertaste platziert das aktuelle</translation>
    </message>
    <message>
        <source>Workspace problem</source>
        <translation>Problem mit dem Arbeitsbereich</translation>
    </message>
    <message>
        <source>Why the list shows what it shows</source>
        <translation>Warum die Liste zeigt, was sie zeigt</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Preparation</source>
        <translation>Vorbereitung</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>Zeichnung</translation>
    </message>
    <message>
        <source>(no workspace open)</source>
        <translation>(kein Arbeitsbereich geöffnet)</translation>
    </message>
    <message>
        <source>(no conversion)</source>
        <translation>(keine Umwandlung)</translation>
    </message>
    <message>
        <source>Preparing %1 ...</source>
        <translation>%1 wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Opening cancelled</source>
        <translation>Öffnen abgebrochen</translation>
    </message>
    <message>
        <source>Open %1 and discard the drawing?</source>
        <translation>%1 öffnen und die Zeichnung verwerfen?</translation>
    </message>
    <message numerus="yes">
        <source>The drawing holds %n symbol(s) that are not saved.</source>
        <translation>
            <numerusform>Die Zeichnung enthält %n nicht gespeichertes Symbol.</numerusform>
            <numerusform>Die Zeichnung enthält %n nicht gespeicherte Symbole.</numerusform>
        </translation>
    </message>
    <message>
        <source>New Drawing</source>
        <translation>Neue Zeichnung</translation>
    </message>
    <message>
        <source>Start a new drawing and discard this one?</source>
        <translation>Eine neue Zeichnung beginnen und diese verwerfen?</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>%1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>no such folder</source>
        <translation>Ordner nicht vorhanden</translation>
    </message>
    <message>
        <source>symlib - %1</source>
        <translation>symlib - %1</translation>
    </message>
    <message>
        <source>Workspace %1 opened</source>
        <translation>Arbeitsbereich %1 geöffnet</translation>
    </message>
    <message>
        <source>Could not open %1: templates.xml is missing</source>
        <translation>%1 konnte nicht geöffnet werden: templates.xml fehlt</translation>
    </message>
    <message>
        <source>%1 shows no folders: %2 is missing</source>
        <translation>%1 zeigt keine Ordner: %2 fehlt</translation>
    </message>
    <message>
        <source>%1 shows no folders for the template %2</source>
        <translation>%1 zeigt für die Vorlage %2 keine Ordner</translation>
    </message>
    <message>
        <source>Bringing %1 up to date ...</source>
        <translation>%1 wird aktualisiert ...</translation>
    </message>
    <message>
        <source>symlib - %1 on %2</source>
        <translation>symlib - %1 auf %2</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: %1 is shown read-only from its local copy</source>
        <translation>Der Server der Teambibliothek ist nicht erreichbar: %1 wird schreibgeschützt aus der lokalen Kopie gezeigt</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: the local copy is shown read-only</source>
        <translation>Der Server der Teambibliothek ist nicht erreichbar: Die lokale Kopie wird schreibgeschützt gezeigt</translation>
    </message>
    <message>
        <source>Library updated</source>
        <translation>Bibliothek aktualisiert</translation>
    </message>
    <message>
        <source>%1 is not on disk</source>
        <translation>%1 ist nicht auf dem Datenträger vorhanden</translation>
    </message>
    <message>
        <source>%1 has no folder of its own</source>
        <translation>%1 hat keinen eigenen Ordner</translation>
    </message>
    <message>
        <source>Drawing converted to %1</source>
        <translation>Zeichnung in %1 umgewandelt</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit and discard the drawing?</source>
        <translation>Beenden und die Zeichnung verwerfen?</translation>
    </message>
    <message>
        <source>&amp;Preview Pane</source>
        <translation>&amp;Vorschaubereich</translation>
    </message>
    <message>
        <source>Copied %1</source>
        <translation>%1 kopiert</translation>
    </message>
    <message>
        <source>Could not open the folder %1</source>
        <translation>Der Ordner %1 konnte nicht geöffnet werden</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolItemMenu</name>
    <message>
        <source>&amp;Place</source>
        <translation>&amp;Platzieren</translation>
    </message>
    <message>
        <source>&amp;Reveal in Tree</source>
        <translation>Im &amp;Baum zeigen</translation>
    </message>
    <message>
        <source>&amp;Star	Ctrl+D</source>
        <translation>&amp;Favorit	Ctrl+D</translation>
    </message>
    <message>
        <source>&amp;Copy Path</source>
        <translation>Pfad &amp;kopieren</translation>
    </message>
    <message>
        <source>&amp;Open Containing Folder</source>
        <translation>Enthaltenden &amp;Ordner öffnen</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>Icons mit %1 px</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolPreviewPane</name>
    <message>
        <source>Symbol preview</source>
        <translation>Symbolvorschau</translation>
    </message>
    <message>
        <source>No symbol selected</source>
        <translation>Kein Symbol ausgewählt</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>Name: %1</translation>
    </message>
    <message>
        <source>Listed as: %1</source>
        <translation>Listenname: %1</translation>
    </message>
    <message>
        <source>Kind: %1 (connector)</source>
        <translation>Art: %1 (Verbinder)</translation>
    </message>
    <message>
        <source>Kind: %1</source>
        <translation>Art: %1</translation>
    </message>
    <message>
        <source>(unnamed)</source>
        <translation>(ohne Namen)</translation>
    </message>
    <message>
        <source>Connection points: none</source>
        <translation>Anschlusspunkte: keine</translation>
    </message>
    <message>
        <source>Connection points: %1</source>
        <translation>Anschlusspunkte: %1</translation>
    </message>
    <message>
        <source>Cannot be placed: %1</source>
        <translation>Nicht platzierbar: %1</translation>
    </message>
    <message>
        <source>File: %1</source>
        <translation>Datei: %1</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Ordner: %1</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolSearchField</name>
    <message>
        <source>%1 in the symbol root</source>
        <translation>%1 im Symbolstammordner</translation>
    </message>
    <message>
        <source>%1 in %2</source>
        <translation>%1 in %2</translation>
    </message>
    <message>
        <source>%1 (not in this template)</source>
        <translation>%1 (nicht in dieser Vorlage)</translation>
    </message>
    <message>
        <source>Search symbols (Ctrl+F)</source>
        <translation>Symbole suchen (Strg+F)</translation>
    </message>
    <message>
        <source>Search every folder of the symbol root (off: the template&apos;s folders)</source>
        <translation>Alle Ordner des Symbolstammordners durchsuchen (aus: die Ordner der Vorlage)</translation>
    </message>
    <message>
        <source>Searching the template&apos;s folders; click to search every folder of the symbol root</source>
        <translation>Durchsucht die Ordner der Vorlage; klicken, um alle Ordner des Symbolstammordners zu durchsuchen</translation>
    </message>
    <message>
        <source>Searching every folder of the symbol root; click to search the template&apos;s folders only</source>
        <translation>Durchsucht alle Ordner des Symbolstammordners; klicken, um nur die Ordner der Vorlage zu durchsuchen</translation>
    </message>
    <message>
        <source>Favourites</source>
        <translation>Favoriten</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Zuletzt verwendet</translation>
    </message>
    <message>
        <source>Its folder is not among the template&apos;s folders</source>
        <translation>Sein Ordner gehört nicht zu den Ordnern der Vorlage</translation>
    </message>
    <message>
        <source>%1 of %2: click here or press Down at the end for more</source>
        <translation>%1 von %2: Für weitere hier klicken oder am Ende die Pfeiltaste nach unten drücken</translation>
    </message>
    <message>
        <source>Search symbols</source>
        <translation>Symbole suchen</translation>
    </message>
    <message>
        <source>Finds symbols by name as you type; Enter places the highlighted one, Alt+Enter reveals it in the list</source>
        <translation>Findet Symbole schon beim Tippen nach ihrem Namen; Eingabe platziert das markierte, Alt+Eingabe zeigt es in der Liste</translation>
    </message>
    <message>
        <source>Search the whole symbol root</source>
        <translation>Gesamten Symbolstammordner durchsuchen</translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation>Suche leeren</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Suchergebnisse</translation>
    </message>
    <message>
        <source>Symbols found, with their folders</source>
        <translation>Gefundene Symbole mit ihren Ordnern</translation>
    </message>
    <message>
        <source>The workspace is still loading ...</source>
        <translation>Der Arbeitsbereich wird noch geladen ...</translation>
    </message>
    <message>
        <source>No symbol matches</source>
        <translation>Kein Symbol passt</translation>
    </message>
    <message>
        <source>No symbol of the template&apos;s folders matches</source>
        <translation>Kein Symbol in den Ordnern der Vorlage passt</translation>
    </message>
</context>
</TS>
