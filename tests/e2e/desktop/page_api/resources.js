// Freeing a handle before its document goes.
export default {
  calls: [
    { op: 'resources.close',
      call: async (q) => {
        const image = await q.image.new(new Uint8Array([1, 2, 3, 4]), 1, 1);
        await q.resources.close(image);
        return image;
      },
      expect: (image, c, q) => q.image.size(image).then(
        () => 'the closed image is still there',
        (e) => (e.code === 'unknown_handle' && e.message === `unknown image handle ${image}`) || e.message) },
  ],
  badArguments: [
    { op: 'resources.close', call: (q) => q.invoke('resources.close', {}), argument: 'handle' },
  ],
};
