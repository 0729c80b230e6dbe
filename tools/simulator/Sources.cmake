# The simulated system's sources but its entry points (InteropExports.cpp),
# for the project's build and the standalone one.
set(KAVREN_SIM_CORE_SOURCES
  FramePacing.cpp
  SignalModel.cpp
  SystemModel.cpp
  PositionGrouping.cpp
  Presets.cpp
  Faults.cpp
  SimulatedSystem.cpp
  Settings.cpp
)
