<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CanvasAccessible</name>
    <message numerus="yes">
        <source>%n placed symbol(s)</source>
        <translation>
            <numerusform>%n placed symbol</numerusform>
            <numerusform>%n placed symbols</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenProgress</name>
    <message numerus="yes">
        <source>writing the local copy: %1 of %Ln file(s)</source>
        <translation>
            <numerusform>writing the local copy: %1 of %Ln file</numerusform>
            <numerusform>writing the local copy: %1 of %Ln files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>symlib::gui::MainWindow</name>
    <message numerus="yes">
        <source>The drawing holds %n symbol(s) that are not saved.</source>
        <translation>
            <numerusform>The drawing holds one symbol that is not saved.</numerusform>
            <numerusform>The drawing holds %n symbols that are not saved.</numerusform>
        </translation>
    </message>
</context>
</TS>
