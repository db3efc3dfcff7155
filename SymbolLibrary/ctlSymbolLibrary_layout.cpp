// Layout of the parts, the splitter bar, the pane's width and visibility.
#include "ctlSymbolLibrary.h"

Settings& ctlSymbolLibrary::SettingsObject() { RaiseRuntime(FailureNumber::ObjectNotSet); }
void ctlSymbolLibrary::LayoutControls() {}
int32_t ctlSymbolLibrary::GetMyWidth() { return 140; }
void ctlSymbolLibrary::GetSettings() {}
void ctlSymbolLibrary::SaveSettings() {}
void ctlSymbolLibrary::ResizeLayout(int32_t, int32_t) {}
void ctlSymbolLibrary::SaveVisibility() {}
void ctlSymbolLibrary::RestoreVisibility() {}
void ctlSymbolLibrary::TreeView1_DragOver(Widget*, float, float, int16_t) {}
void ctlSymbolLibrary::TreeView1_DragDrop(Widget*, float, float) {}
void ctlSymbolLibrary::KLListView1_DragOver(Widget*, float, float, int16_t) {}
void ctlSymbolLibrary::KLListView1_DragDrop(Widget*, float, float) {}
