#include "app/picture_pool.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PicturePool, HandsBackSpentPicturesUpToItsRoom) {
  // Small pictures: sixteen are kept; pictures of 1 MB: four (4 MB in all); larger: none.
  const struct {
    int32_t width, height;
    size_t room;
  } cases[] = {{16, 16, 16}, {1024, 341, 4}, {2048, 1024, 0}};
  for (const auto& c : cases) {
    PicturePool pool(static_cast<size_t>(c.width) * c.height * 3);
    EXPECT_EQ(pool.Room(), c.room);
    std::vector<uint8_t*> given;
    for (size_t k = 0; k < c.room + 2; ++k) {
      Surface picture;
      ASSERT_TRUE(picture.Create(c.width, c.height, 24, nullptr));
      if (k < c.room) given.push_back(picture.bits());
      pool.Give(picture);
      EXPECT_TRUE(picture.IsEmpty());  // taken, or freed when there is no room
    }
    for (size_t k = 0; k < c.room; ++k) {
      Surface picture;
      pool.TakeInto(picture);
      ASSERT_FALSE(picture.IsEmpty());
      EXPECT_EQ(picture.bits(), given[c.room - 1 - k]);
    }
    Surface none;
    pool.TakeInto(none);
    EXPECT_TRUE(none.IsEmpty());
  }
  // A picture that holds memory of its own is left as it is.
  PicturePool pool(16 * 16 * 3);
  Surface spent, own;
  ASSERT_TRUE(spent.Create(16, 16, 24, nullptr));
  ASSERT_TRUE(own.Create(8, 8, 24, nullptr));
  uint8_t* const bits = own.bits();
  pool.Give(spent);
  pool.TakeInto(own);
  EXPECT_EQ(own.bits(), bits);
}
