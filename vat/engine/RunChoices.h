#pragma once

namespace zam {

// Which way a run switches the rates: to the new ones, or back to the old.
enum class RunDirection { SwitchOver, SwitchBack };

// What a run converts: everything, or only this workstation's settings files.
enum class RunScope { Full, SettingsOnly };

} // namespace zam
