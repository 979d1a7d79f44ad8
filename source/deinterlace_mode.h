// Which frames the frame source deinterlaces before it converts them.
#pragma once

// Auto: the frames the decoder marks as interlaced; On: every frame; Off: none (the two fields
// stay woven together as they were coded).
enum class DeinterlaceMode { Auto, On, Off };
