<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>CanvasAccessible</name>
    <message>
        <source>at %1, %2</source>
        <translation>en %1, %2</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>Dessin</translation>
    </message>
    <message numerus="yes">
        <source>%n placed symbol(s)</source>
        <translation>
            <numerusform>%n symbole placé</numerusform>
            <numerusform>%n symboles placés</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenProgress</name>
    <message>
        <source>bringing the local copy up to date</source>
        <translation>mise à jour de la copie locale</translation>
    </message>
    <message>
        <source>counting symbol files</source>
        <translation>comptage des fichiers de symboles</translation>
    </message>
    <message numerus="yes">
        <source>writing the local copy: %1 of %Ln file(s)</source>
        <translation>
            <numerusform>écriture de la copie locale&#xa0;: %1 sur %Ln fichier</numerusform>
            <numerusform>écriture de la copie locale&#xa0;: %1 sur %Ln fichiers</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 sur %2</translation>
    </message>
    <message>
        <source>reading symbol files: %1</source>
        <translation>lecture des fichiers de symboles&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>StatusWords</name>
    <message>
        <source>Cannot place %1</source>
        <translation>Impossible de placer %1</translation>
    </message>
    <message>
        <source>Cannot convert %1</source>
        <translation>Impossible de convertir %1</translation>
    </message>
    <message>
        <source>Could not open the workspace</source>
        <translation>Impossible d&apos;ouvrir l&apos;espace de travail</translation>
    </message>
    <message>
        <source>Could not close the workspace</source>
        <translation>Impossible de fermer l&apos;espace de travail</translation>
    </message>
    <message>
        <source>Could not take the library&apos;s update</source>
        <translation>Impossible de prendre en compte la mise à jour de la bibliothèque</translation>
    </message>
    <message>
        <source>the symbol</source>
        <translation>le symbole</translation>
    </message>
</context>
<context>
    <name>symlib::gui::DrawingCanvas</name>
    <message>
        <source>Click where the connector %1 starts</source>
        <translation>Cliquez là où le connecteur %1 commence</translation>
    </message>
    <message>
        <source>Click where %1 goes</source>
        <translation>Cliquez là où placer %1</translation>
    </message>
    <message>
        <source>Click where the connector %1 ends</source>
        <translation>Cliquez là où le connecteur %1 se termine</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>supprimer %1</translation>
    </message>
    <message>
        <source>Place %1</source>
        <translation>placer %1</translation>
    </message>
    <message>
        <source>No drawing</source>
        <translation>Aucun dessin</translation>
    </message>
</context>
<context>
    <name>symlib::gui::MainWindow</name>
    <message>
        <source>«%1»</source>
        <comment>quotation marks around a name</comment>
        <translation>«&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>symlib</source>
        <translation>symlib</translation>
    </message>
    <message>
        <source>Open a workspace folder (File &gt; Open Workspace)</source>
        <translation>Ouvrez un dossier d’espace de travail (Fichier &gt; Ouvrir un espace de travail)</translation>
    </message>
    <message>
        <source>Error Log</source>
        <translation>Journal d&apos;erreurs</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>%1 is in the folder %2, which the template %3 does not show. Switch to the template %4 and place it?</source>
        <translation>%1 se trouve dans le dossier %2, que le modèle %3 n’affiche pas. Passer au modèle %4 et placer le symbole&#xa0;?</translation>
    </message>
    <message>
        <source>Switch Template</source>
        <translation>Changer de modèle</translation>
    </message>
    <message>
        <source>Cannot place %1: the template %2 does not show its folder %3 either</source>
        <translation>Impossible de placer %1&#xa0;: le modèle %2 n’affiche pas non plus son dossier %3</translation>
    </message>
    <message>
        <source>Cannot place %1: no template of the workspace shows its folder %2</source>
        <translation>Impossible de placer %1&#xa0;: aucun modèle de l’espace de travail n’affiche son dossier %2</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>&amp;Open Workspace...</source>
        <translation>&amp;Ouvrir un espace de travail...</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>Ouvrir un espace de travail</translation>
    </message>
    <message>
        <source>&amp;Close Workspace</source>
        <translation>&amp;Fermer l&apos;espace de travail</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quitter</translation>
    </message>
    <message>
        <source>&amp;Library</source>
        <translation>&amp;Bibliothèque</translation>
    </message>
    <message>
        <source>&amp;Template</source>
        <translation>&amp;Modèle</translation>
    </message>
    <message>
        <source>&amp;Reload Folders</source>
        <translation>&amp;Recharger les dossiers</translation>
    </message>
    <message>
        <source>&amp;Drawing</source>
        <translation>D&amp;essin</translation>
    </message>
    <message>
        <source>&amp;New Drawing</source>
        <translation>&amp;Nouveau dessin</translation>
    </message>
    <message>
        <source>Con&amp;vert To</source>
        <translation>&amp;Convertir en</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Affichage</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>Icônes de %1 px</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>É&amp;dition</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Annuler</translation>
    </message>
    <message>
        <source>&amp;Undo %1</source>
        <translation>&amp;Annuler&#xa0;: %1</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Rétablir</translation>
    </message>
    <message>
        <source>&amp;Redo %1</source>
        <translation>&amp;Rétablir&#xa0;: %1</translation>
    </message>
    <message>
        <source>&amp;Delete Symbol</source>
        <translation>&amp;Supprimer le symbole</translation>
    </message>
    <message>
        <source>&amp;Keep Placing</source>
        <translation>&amp;Placement continu</translation>
    </message>
    <message>
        <source>Arm the same symbol again after each placement until Esc (Shift+click on a symbol does so for that symbol)</source>
        <translation>Reprendre le même symbole après chaque placement jusqu’à Échap (Maj+clic sur un symbole le fait pour ce symbole)</translation>
    </message>
    <message>
        <source>Symbol folders</source>
        <translation>Dossiers de symboles</translation>
    </message>
    <message>
        <source>The folders of the template; a folder reached is listed</source>
        <translation>Les dossiers du modèle&#xa0;; le dossier atteint est listé</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>Symboles</translation>
    </message>
    <message>
        <source>The symbols of the selected folder; Enter or Space places the current one</source>
        <translation>Les symboles du dossier sélectionné&#xa0;; Entrée ou Espace place le symbole courant</translation>
    </message>
    <message>
        <source>Workspace problem</source>
        <translation>Problème d’espace de travail</translation>
    </message>
    <message>
        <source>Why the list shows what it shows</source>
        <translation>Pourquoi la liste affiche ce qu’elle affiche</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Preparation</source>
        <translation>Préparation</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>Dessin</translation>
    </message>
    <message>
        <source>(no workspace open)</source>
        <translation>(aucun espace de travail ouvert)</translation>
    </message>
    <message>
        <source>(no conversion)</source>
        <translation>(aucune conversion)</translation>
    </message>
    <message>
        <source>Preparing %1 ...</source>
        <translation>Préparation de %1 ...</translation>
    </message>
    <message>
        <source>Opening cancelled</source>
        <translation>Ouverture annulée</translation>
    </message>
    <message>
        <source>Open %1 and discard the drawing?</source>
        <translation>Ouvrir %1 et abandonner le dessin&#xa0;?</translation>
    </message>
    <message numerus="yes">
        <source>The drawing holds %n symbol(s) that are not saved.</source>
        <translation>
            <numerusform>Le dessin contient %n symbole non enregistré.</numerusform>
            <numerusform>Le dessin contient %n symboles non enregistrés.</numerusform>
        </translation>
    </message>
    <message>
        <source>New Drawing</source>
        <translation>Nouveau dessin</translation>
    </message>
    <message>
        <source>Start a new drawing and discard this one?</source>
        <translation>Commencer un nouveau dessin et abandonner celui-ci&#xa0;?</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>Impossible d’ouvrir %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>no such folder</source>
        <translation>dossier introuvable</translation>
    </message>
    <message>
        <source>symlib - %1</source>
        <translation>symlib - %1</translation>
    </message>
    <message>
        <source>Workspace %1 opened</source>
        <translation>Espace de travail %1 ouvert</translation>
    </message>
    <message>
        <source>Could not open %1: templates.xml is missing</source>
        <translation>Impossible d’ouvrir %1&#xa0;: templates.xml est absent</translation>
    </message>
    <message>
        <source>%1 shows no folders: %2 is missing</source>
        <translation>%1 n’affiche aucun dossier&#xa0;: %2 est absent</translation>
    </message>
    <message>
        <source>%1 shows no folders for the template %2</source>
        <translation>%1 n’affiche aucun dossier pour le modèle %2</translation>
    </message>
    <message>
        <source>Bringing %1 up to date ...</source>
        <translation>Mise à jour de %1 ...</translation>
    </message>
    <message>
        <source>symlib - %1 on %2</source>
        <translation>symlib - %1 sur %2</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: %1 is shown read-only from its local copy</source>
        <translation>Le serveur de la bibliothèque d’équipe est injoignable&#xa0;: %1 est affiché en lecture seule depuis sa copie locale</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: the local copy is shown read-only</source>
        <translation>Le serveur de la bibliothèque d’équipe est injoignable&#xa0;: la copie locale est affichée en lecture seule</translation>
    </message>
    <message>
        <source>Library updated</source>
        <translation>Bibliothèque mise à jour</translation>
    </message>
    <message>
        <source>%1 is not on disk</source>
        <translation>%1 est absent du disque</translation>
    </message>
    <message>
        <source>%1 has no folder of its own</source>
        <translation>%1 n’a pas de dossier propre</translation>
    </message>
    <message>
        <source>Drawing converted to %1</source>
        <translation>Dessin converti en %1</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Quit and discard the drawing?</source>
        <translation>Quitter et abandonner le dessin&#xa0;?</translation>
    </message>
    <message>
        <source>&amp;Preview Pane</source>
        <translation>Volet d’&amp;aperçu</translation>
    </message>
    <message>
        <source>Copied %1</source>
        <translation>Copié&#xa0;: %1</translation>
    </message>
    <message>
        <source>Could not open the folder %1</source>
        <translation>Impossible d’ouvrir le dossier %1</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolItemMenu</name>
    <message>
        <source>&amp;Place</source>
        <translation>&amp;Placer</translation>
    </message>
    <message>
        <source>&amp;Reveal in Tree</source>
        <translation>&amp;Afficher dans l’arborescence</translation>
    </message>
    <message>
        <source>&amp;Star	Ctrl+D</source>
        <translation>&amp;Favori	Ctrl+D</translation>
    </message>
    <message>
        <source>&amp;Copy Path</source>
        <translation>&amp;Copier le chemin</translation>
    </message>
    <message>
        <source>&amp;Open Containing Folder</source>
        <translation>&amp;Ouvrir le dossier contenant</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>Icônes de %1 px</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolPreviewPane</name>
    <message>
        <source>Symbol preview</source>
        <translation>Aperçu du symbole</translation>
    </message>
    <message>
        <source>No symbol selected</source>
        <translation>Aucun symbole sélectionné</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>Nom&#xa0;: %1</translation>
    </message>
    <message>
        <source>Listed as: %1</source>
        <translation>Dans la liste&#xa0;: %1</translation>
    </message>
    <message>
        <source>Kind: %1 (connector)</source>
        <translation>Type&#xa0;: %1 (connecteur)</translation>
    </message>
    <message>
        <source>Kind: %1</source>
        <translation>Type&#xa0;: %1</translation>
    </message>
    <message>
        <source>(unnamed)</source>
        <translation>(sans nom)</translation>
    </message>
    <message>
        <source>Connection points: none</source>
        <translation>Points de connexion&#xa0;: aucun</translation>
    </message>
    <message>
        <source>Connection points: %1</source>
        <translation>Points de connexion&#xa0;: %1</translation>
    </message>
    <message>
        <source>Cannot be placed: %1</source>
        <translation>Placement impossible&#xa0;: %1</translation>
    </message>
    <message>
        <source>File: %1</source>
        <translation>Fichier&#xa0;: %1</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Dossier&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolSearchField</name>
    <message>
        <source>%1 in the symbol root</source>
        <translation>%1 dans la racine des symboles</translation>
    </message>
    <message>
        <source>%1 in %2</source>
        <translation>%1 dans %2</translation>
    </message>
    <message>
        <source>%1 (not in this template)</source>
        <translation>%1 (hors de ce modèle)</translation>
    </message>
    <message>
        <source>Search symbols (Ctrl+F)</source>
        <translation>Rechercher des symboles (Ctrl+F)</translation>
    </message>
    <message>
        <source>Search every folder of the symbol root (off: the template&apos;s folders)</source>
        <translation>Rechercher dans tous les dossiers de la racine des symboles (désactivé&#xa0;: les dossiers du modèle)</translation>
    </message>
    <message>
        <source>Searching the template&apos;s folders; click to search every folder of the symbol root</source>
        <translation>Recherche dans les dossiers du modèle&#xa0;; cliquez pour chercher dans tous les dossiers de la racine des symboles</translation>
    </message>
    <message>
        <source>Searching every folder of the symbol root; click to search the template&apos;s folders only</source>
        <translation>Recherche dans tous les dossiers de la racine des symboles&#xa0;; cliquez pour ne chercher que dans les dossiers du modèle</translation>
    </message>
    <message>
        <source>Favourites</source>
        <translation>Favoris</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Récents</translation>
    </message>
    <message>
        <source>Its folder is not among the template&apos;s folders</source>
        <translation>Son dossier ne fait pas partie des dossiers du modèle</translation>
    </message>
    <message>
        <source>%1 of %2: click here or press Down at the end for more</source>
        <translation>%1 sur %2&#xa0;: cliquez ici ou appuyez sur Bas à la fin pour en voir plus</translation>
    </message>
    <message>
        <source>Search symbols</source>
        <translation>Rechercher des symboles</translation>
    </message>
    <message>
        <source>Finds symbols by name as you type; Enter places the highlighted one, Alt+Enter reveals it in the list</source>
        <translation>Trouve les symboles par leur nom pendant la saisie&#xa0;; Entrée place celui en surbrillance, Alt+Entrée le montre dans la liste</translation>
    </message>
    <message>
        <source>Search the whole symbol root</source>
        <translation>Rechercher dans toute la racine des symboles</translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation>Effacer la recherche</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Résultats de la recherche</translation>
    </message>
    <message>
        <source>Symbols found, with their folders</source>
        <translation>Symboles trouvés, avec leurs dossiers</translation>
    </message>
    <message>
        <source>The workspace is still loading ...</source>
        <translation>L’espace de travail est encore en cours de chargement ...</translation>
    </message>
    <message>
        <source>No symbol matches</source>
        <translation>Aucun symbole ne correspond</translation>
    </message>
    <message>
        <source>No symbol of the template&apos;s folders matches</source>
        <translation>Aucun symbole des dossiers du modèle ne correspond</translation>
    </message>
</context>
</TS>
