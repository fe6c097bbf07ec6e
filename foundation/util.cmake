# Text, number and memory utilities; thread primitives.
# The thread primitives' tests also run under the thread sanitizer.
kv_foundation_area(util DEPENDS core LIBS Threads::Threads TEST_LIBS kv_testsupport TEST_LABELS tsan)
