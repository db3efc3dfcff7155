<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>CanvasAccessible</name>
    <message>
        <source>at %1, %2</source>
        <translation>位置 %1, %2</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>図面</translation>
    </message>
    <message numerus="yes">
        <source>%n placed symbol(s)</source>
        <translation>
            <numerusform>配置済みシンボル %n 個</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenProgress</name>
    <message>
        <source>bringing the local copy up to date</source>
        <translation>ローカルコピーを更新中</translation>
    </message>
    <message>
        <source>counting symbol files</source>
        <translation>シンボルファイルを数えています</translation>
    </message>
    <message numerus="yes">
        <source>writing the local copy: %1 of %Ln file(s)</source>
        <translation>
            <numerusform>ローカルコピーを書き込み中: %Ln 個のファイルのうち %1 個</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>reading symbol files: %1</source>
        <translation>シンボルファイルを読み込み中: %1</translation>
    </message>
</context>
<context>
    <name>StatusWords</name>
    <message>
        <source>Cannot place %1</source>
        <translation>%1 を配置できません</translation>
    </message>
    <message>
        <source>Cannot convert %1</source>
        <translation>%1 を変換できません</translation>
    </message>
    <message>
        <source>Could not open the workspace</source>
        <translation>ワークスペースを開けませんでした</translation>
    </message>
    <message>
        <source>Could not close the workspace</source>
        <translation>ワークスペースを閉じられませんでした</translation>
    </message>
    <message>
        <source>Could not take the library&apos;s update</source>
        <translation>ライブラリの更新を取り込めませんでした</translation>
    </message>
    <message>
        <source>the symbol</source>
        <translation>シンボル</translation>
    </message>
</context>
<context>
    <name>symlib::gui::DrawingCanvas</name>
    <message>
        <source>Click where the connector %1 starts</source>
        <translation>コネクタ %1 の始点をクリックしてください</translation>
    </message>
    <message>
        <source>Click where %1 goes</source>
        <translation>%1 を配置する位置をクリックしてください</translation>
    </message>
    <message>
        <source>Click where the connector %1 ends</source>
        <translation>コネクタ %1 の終点をクリックしてください</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 の削除</translation>
    </message>
    <message>
        <source>Place %1</source>
        <translation>%1 の配置</translation>
    </message>
    <message>
        <source>No drawing</source>
        <translation>図面がありません</translation>
    </message>
</context>
<context>
    <name>symlib::gui::MainWindow</name>
    <message>
        <source>«%1»</source>
        <comment>quotation marks around a name</comment>
        <translation>「%1」</translation>
    </message>
    <message>
        <source>symlib</source>
        <translation>symlib</translation>
    </message>
    <message>
        <source>Open a workspace folder (File &gt; Open Workspace)</source>
        <translation>ワークスペースのフォルダーを開いてください（ファイル &gt; ワークスペースを開く）</translation>
    </message>
    <message>
        <source>Error Log</source>
        <translation>エラーログ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>%1 is in the folder %2, which the template %3 does not show. Switch to the template %4 and place it?</source>
        <translation>%1 はフォルダー %2 にありますが、テンプレート %3 ではこのフォルダーは表示されません。テンプレート %4 に切り替えて配置しますか？</translation>
    </message>
    <message>
        <source>Switch Template</source>
        <translation>テンプレートの切り替え</translation>
    </message>
    <message>
        <source>Cannot place %1: the template %2 does not show its folder %3 either</source>
        <translation>%1 を配置できません: テンプレート %2 でもフォルダー %3 は表示されません</translation>
    </message>
    <message>
        <source>Cannot place %1: no template of the workspace shows its folder %2</source>
        <translation>%1 を配置できません: フォルダー %2 を表示するテンプレートがこのワークスペースにありません</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Open Workspace...</source>
        <translation>ワークスペースを開く(&amp;O)...</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>ワークスペースを開く</translation>
    </message>
    <message>
        <source>&amp;Close Workspace</source>
        <translation>ワークスペースを閉じる(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>終了(&amp;Q)</translation>
    </message>
    <message>
        <source>&amp;Library</source>
        <translation>ライブラリ(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;Template</source>
        <translation>テンプレート(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Reload Folders</source>
        <translation>フォルダーを再読み込み(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Drawing</source>
        <translation>図面(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;New Drawing</source>
        <translation>新しい図面(&amp;N)</translation>
    </message>
    <message>
        <source>Con&amp;vert To</source>
        <translation>変換先(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>表示(&amp;V)</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>アイコン %1 px</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>編集(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>元に戻す(&amp;U)</translation>
    </message>
    <message>
        <source>&amp;Undo %1</source>
        <translation>%1 を元に戻す(&amp;U)</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>やり直し(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Redo %1</source>
        <translation>%1 をやり直す(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Delete Symbol</source>
        <translation>シンボルを削除(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;Keep Placing</source>
        <translation>連続配置(&amp;K)</translation>
    </message>
    <message>
        <source>Arm the same symbol again after each placement until Esc (Shift+click on a symbol does so for that symbol)</source>
        <translation>配置のたびに同じシンボルを続けて配置できる状態にします。Esc で終了します（シンボルを Shift+クリックすると、そのシンボルだけに適用されます）</translation>
    </message>
    <message>
        <source>Symbol folders</source>
        <translation>シンボルフォルダー</translation>
    </message>
    <message>
        <source>The folders of the template; a folder reached is listed</source>
        <translation>テンプレートのフォルダー。選択したフォルダーの内容が一覧に表示されます</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>シンボル</translation>
    </message>
    <message>
        <source>The symbols of the selected folder; Enter or Space places the current one</source>
        <translation>選択したフォルダーのシンボル。Enter または Space で現在のシンボルを配置します</translation>
    </message>
    <message>
        <source>Workspace problem</source>
        <translation>ワークスペースの問題</translation>
    </message>
    <message>
        <source>Why the list shows what it shows</source>
        <translation>一覧の表示内容の理由</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>ステータス</translation>
    </message>
    <message>
        <source>Preparation</source>
        <translation>準備</translation>
    </message>
    <message>
        <source>Drawing</source>
        <translation>図面</translation>
    </message>
    <message>
        <source>(no workspace open)</source>
        <translation>（ワークスペースが開かれていません）</translation>
    </message>
    <message>
        <source>(no conversion)</source>
        <translation>（変換先なし）</translation>
    </message>
    <message>
        <source>Preparing %1 ...</source>
        <translation>%1 を準備中...</translation>
    </message>
    <message>
        <source>Opening cancelled</source>
        <translation>開く操作を取り消しました</translation>
    </message>
    <message>
        <source>Open %1 and discard the drawing?</source>
        <translation>%1 を開いて、図面を破棄しますか？</translation>
    </message>
    <message numerus="yes">
        <source>The drawing holds %n symbol(s) that are not saved.</source>
        <translation>
            <numerusform>図面には保存されていないシンボルが %n 個あります。</numerusform>
        </translation>
    </message>
    <message>
        <source>New Drawing</source>
        <translation>新しい図面</translation>
    </message>
    <message>
        <source>Start a new drawing and discard this one?</source>
        <translation>新しい図面を作成して、この図面を破棄しますか？</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>%1 を開けませんでした: %2</translation>
    </message>
    <message>
        <source>no such folder</source>
        <translation>フォルダーがありません</translation>
    </message>
    <message>
        <source>symlib - %1</source>
        <translation>symlib - %1</translation>
    </message>
    <message>
        <source>Workspace %1 opened</source>
        <translation>ワークスペース %1 を開きました</translation>
    </message>
    <message>
        <source>Could not open %1: templates.xml is missing</source>
        <translation>%1 を開けませんでした: templates.xml がありません</translation>
    </message>
    <message>
        <source>%1 shows no folders: %2 is missing</source>
        <translation>%1 にはフォルダーが表示されません: %2 がありません</translation>
    </message>
    <message>
        <source>%1 shows no folders for the template %2</source>
        <translation>%1 にはテンプレート %2 のフォルダーがありません</translation>
    </message>
    <message>
        <source>Bringing %1 up to date ...</source>
        <translation>%1 を更新中...</translation>
    </message>
    <message>
        <source>symlib - %1 on %2</source>
        <translation>symlib - %1 (%2)</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: %1 is shown read-only from its local copy</source>
        <translation>チームライブラリのサーバーに接続できません: %1 をローカルコピーから読み取り専用で表示しています</translation>
    </message>
    <message>
        <source>The team library server cannot be reached: the local copy is shown read-only</source>
        <translation>チームライブラリのサーバーに接続できません: ローカルコピーを読み取り専用で表示しています</translation>
    </message>
    <message>
        <source>Library updated</source>
        <translation>ライブラリを更新しました</translation>
    </message>
    <message>
        <source>%1 is not on disk</source>
        <translation>%1 はディスク上にありません</translation>
    </message>
    <message>
        <source>%1 has no folder of its own</source>
        <translation>%1 には専用のフォルダーがありません</translation>
    </message>
    <message>
        <source>Drawing converted to %1</source>
        <translation>図面を %1 に変換しました</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>Quit and discard the drawing?</source>
        <translation>終了して、図面を破棄しますか？</translation>
    </message>
    <message>
        <source>&amp;Preview Pane</source>
        <translation>プレビュー ペイン(&amp;P)</translation>
    </message>
    <message>
        <source>Copied %1</source>
        <translation>%1 をコピーしました</translation>
    </message>
    <message>
        <source>Could not open the folder %1</source>
        <translation>フォルダー %1 を開けませんでした</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolItemMenu</name>
    <message>
        <source>&amp;Place</source>
        <translation>配置(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Reveal in Tree</source>
        <translation>ツリーで表示(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Star	Ctrl+D</source>
        <translation>お気に入り(&amp;S)	Ctrl+D</translation>
    </message>
    <message>
        <source>&amp;Copy Path</source>
        <translation>パスのコピー(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Open Containing Folder</source>
        <translation>ファイルの場所を開く(&amp;O)</translation>
    </message>
    <message>
        <source>%1 px Icons</source>
        <translation>アイコン %1 px</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolPreviewPane</name>
    <message>
        <source>Symbol preview</source>
        <translation>シンボルのプレビュー</translation>
    </message>
    <message>
        <source>No symbol selected</source>
        <translation>シンボルが選択されていません</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>名前: %1</translation>
    </message>
    <message>
        <source>Listed as: %1</source>
        <translation>一覧での名前: %1</translation>
    </message>
    <message>
        <source>Kind: %1 (connector)</source>
        <translation>種類: %1（コネクタ）</translation>
    </message>
    <message>
        <source>Kind: %1</source>
        <translation>種類: %1</translation>
    </message>
    <message>
        <source>(unnamed)</source>
        <translation>（名前なし）</translation>
    </message>
    <message>
        <source>Connection points: none</source>
        <translation>接続点: なし</translation>
    </message>
    <message>
        <source>Connection points: %1</source>
        <translation>接続点: %1</translation>
    </message>
    <message>
        <source>Cannot be placed: %1</source>
        <translation>配置できません: %1</translation>
    </message>
    <message>
        <source>File: %1</source>
        <translation>ファイル: %1</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>フォルダー: %1</translation>
    </message>
</context>
<context>
    <name>symlib::gui::SymbolSearchField</name>
    <message>
        <source>%1 in the symbol root</source>
        <translation>シンボルルートの %1</translation>
    </message>
    <message>
        <source>%1 in %2</source>
        <translation>%2 の %1</translation>
    </message>
    <message>
        <source>%1 (not in this template)</source>
        <translation>%1（このテンプレート外）</translation>
    </message>
    <message>
        <source>Search symbols (Ctrl+F)</source>
        <translation>シンボルを検索 (Ctrl+F)</translation>
    </message>
    <message>
        <source>Search every folder of the symbol root (off: the template&apos;s folders)</source>
        <translation>シンボルルートのすべてのフォルダーを検索（オフ: テンプレートのフォルダーのみ）</translation>
    </message>
    <message>
        <source>Searching the template&apos;s folders; click to search every folder of the symbol root</source>
        <translation>テンプレートのフォルダーを検索しています。クリックするとシンボルルートのすべてのフォルダーを検索します</translation>
    </message>
    <message>
        <source>Searching every folder of the symbol root; click to search the template&apos;s folders only</source>
        <translation>シンボルルートのすべてのフォルダーを検索しています。クリックするとテンプレートのフォルダーだけを検索します</translation>
    </message>
    <message>
        <source>Favourites</source>
        <translation>お気に入り</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>最近使用したもの</translation>
    </message>
    <message>
        <source>Its folder is not among the template&apos;s folders</source>
        <translation>このシンボルのフォルダーはテンプレートのフォルダーに含まれていません</translation>
    </message>
    <message>
        <source>%1 of %2: click here or press Down at the end for more</source>
        <translation>%2 件中 %1 件: ここをクリックするか、末尾で下矢印キーを押すと続きを表示します</translation>
    </message>
    <message>
        <source>Search symbols</source>
        <translation>シンボルを検索</translation>
    </message>
    <message>
        <source>Finds symbols by name as you type; Enter places the highlighted one, Alt+Enter reveals it in the list</source>
        <translation>入力に合わせてシンボルを名前で検索します。Enter で選択中のシンボルを配置し、Alt+Enter で一覧に表示します</translation>
    </message>
    <message>
        <source>Search the whole symbol root</source>
        <translation>シンボルルート全体を検索</translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation>検索をクリア</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>検索結果</translation>
    </message>
    <message>
        <source>Symbols found, with their folders</source>
        <translation>見つかったシンボルとそのフォルダー</translation>
    </message>
    <message>
        <source>The workspace is still loading ...</source>
        <translation>ワークスペースを読み込み中です...</translation>
    </message>
    <message>
        <source>No symbol matches</source>
        <translation>一致するシンボルはありません</translation>
    </message>
    <message>
        <source>No symbol of the template&apos;s folders matches</source>
        <translation>テンプレートのフォルダーに一致するシンボルはありません</translation>
    </message>
</context>
</TS>
