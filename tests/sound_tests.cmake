# The sound layer: played through SDL's dummy and disk audio drivers.
qb_test(sound_test sound_test.cpp LIBS qbsound PkgConfig::OPENMPT)
# What a module file's header promises against what the file holds.
qb_test(module_file_test module_file_test.cpp LIBS qbfixtures)
# The heard clock against simulated devices that ask in bursts.
qb_test(heard_clock_test heard_clock_test.cpp LIBS qbsound)
# Which of a sound server's listed streams set the graph's cycle.
qb_test(graph_latency_test graph_latency_test.cpp LIBS qbsound)
